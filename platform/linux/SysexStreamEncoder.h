#pragma once

#include <juce_core/juce_core.h>

#include <alsa/asoundlib.h>

#include <functional>
#include <memory>
#include <vector>

/** Turns the bytes of successive sends to one output into sequencer events.

    A SysEx message may arrive in slices over several sends: while it is unfinished the
    encoder keeps its state, so a slice continues the message that the previous slice began.
    Every byte of a send has been handed to the sink when encode() returns; nothing waits in
    the encoder for the next send.
*/
class SysexStreamEncoder
{
public:
    /** Receives each event; the event's data is only valid during the call. */
    using Sink = std::function<void (snd_seq_event_t& event)>;

    /** A firmware slice fills the buffer exactly and leaves as one event. */
    static constexpr size_t defaultBufferSize = 256;

    /** The buffer bounds the size of one event: longer runs of SysEx bytes leave in pieces. */
    explicit SysexStreamEncoder (size_t bufferSize = defaultBufferSize);

    void encode (const juce::uint8* data, size_t numBytes, const Sink& sink);

private:
    struct EncoderDeleter
    {
        void operator() (snd_midi_event_t* encoderToFree) const { snd_midi_event_free (encoderToFree); }
    };

    void encodeByte (juce::uint8 byte, const Sink& sink);
    void skipSentF0 (snd_seq_event_t& event);
    void releaseHeldBytes (const Sink& sink);
    void continueSysexInNextSend();
    void restart();

    std::unique_ptr<snd_midi_event_t, EncoderDeleter> encoder;

    // The SysEx bytes that alsa-lib's encoder holds but has not yet put into an event.
    std::vector<juce::uint8> heldBytes;

    bool insideSysex = false;

    // The encoder's buffer begins with an F0 that left in an earlier send.
    bool bufferStartsWithSentF0 = false;

    JUCE_DECLARE_NON_COPYABLE (SysexStreamEncoder)
};
