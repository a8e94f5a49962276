#pragma once

#include <juce_core/juce_core.h>

#include <alsa/asoundlib.h>

#include <functional>
#include <memory>
#include <mutex>

/** Reads the names of ALSA sequencer clients, which the framework's port listing leaves out.

    The sequencer handle is opened on first use and kept, so that looking names up at every
    detection tick costs one query each. Where there is no sequencer the open fails: it is tried
    again at most once per retry interval, and until then every name is empty.
*/
class AlsaClientNames
{
public:
    /** Sets a new handle and returns 0, or returns a negative error number (as snd_seq_open)
        when the sequencer cannot be opened.
    */
    using Opener = std::function<int (snd_seq_t*& handle)>;

    /** Milliseconds on a steady clock. */
    using Clock = std::function<juce::uint32()>;

    AlsaClientNames();
    AlsaClientNames (Opener openerToUse, Clock clockToUse);

    /** The name of the client that owns the port the framework lists under this identifier
        ("client-port"); empty when there is no such client or no sequencer.
    */
    juce::String getClientName (const juce::String& portIdentifier);

    /** The client's name as text. Any local program can name its client, with any bytes: each
        byte that is not part of a well-formed UTF-8 character becomes U+FFFD. No wanted name
        holds that character, so such a name is never taken for the controller's, as its bytes
        would not be; dropping the bytes instead could turn it into the controller's name.
    */
    static juce::String nameOf (snd_seq_client_info_t* info);

    /** Runs the query on the same handle, under the same lock, so that one sequencer client
        serves every question the program asks; false, without running it, while there is no
        sequencer.
    */
    bool withSequencer (const std::function<void (snd_seq_t&)>& query);

    /** 0 while the sequencer is open, or the error of the latest attempt to open it: a negative
        error number as snd_seq_open returns it. Tries to open it, within the retry interval.
    */
    int getOpenError();

    /** A missing device or a missing right stays so for seconds at least: a user added to the
        audio group gains it only at the next login, so one attempt per interval costs nothing
        that a user could notice, and a sequencer that appears later (its module loaded) is found.
    */
    static constexpr juce::uint32 retryIntervalMs = 5000;

private:
    /** A non-blocking handle that only asks questions. */
    static int openSequencer (snd_seq_t*& handle);

    struct HandleCloser
    {
        void operator() (snd_seq_t* handle) const { snd_seq_close (handle); }
    };

    snd_seq_t* getHandle();

    const Opener opener;
    const Clock clock;

    // Like the framework's listing, a lookup may come from any thread.
    std::mutex lock;
    std::unique_ptr<snd_seq_t, HandleCloser> handle;
    bool hasTried = false;
    int openError = 0;
    juce::uint32 lastAttemptMs = 0;

    JUCE_DECLARE_NON_COPYABLE (AlsaClientNames)
};
