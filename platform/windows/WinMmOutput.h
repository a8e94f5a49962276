#pragma once

#include "midi/MidiSystem.h"

#include <vector>

struct HMIDIOUT__;

/** An output of Windows' multimedia MIDI functions, making the framework's calls with the
    framework's bytes: a message of more than three bytes, or any SysEx, as a long message
    (midiOutPrepareHeader, midiOutLongMsg, wait for the driver to hand the buffer back,
    midiOutUnprepareHeader), anything shorter through midiOutShortMsg.

    The framework waits for the buffer for ever: a driver or MIDI service that never hands it back
    would hold the message thread, and with it the window and the quit guard, for good. Here the
    wait ends after maxLongMessageWaitMs and the message counts as refused, which fails the run.
    The driver may still write to that buffer: it is kept until the port is reset and closed,
    and for the rest of the process's life if the close is refused. Until the driver hands it
    back, every later message is refused at once.
*/
class WinMmOutput final : public MidiOutputPort
{
public:
    /** Opens a listed output; null when it is not listed or cannot be opened. */
    static std::unique_ptr<WinMmOutput> open (const juce::MidiDeviceInfo& device);

    /** Takes over an open handle, which it closes. */
    explicit WinMmOutput (HMIDIOUT__* handle);
    ~WinMmOutput() override;

    bool sendMessageNow (const juce::MidiMessage& message) override;

    /** Far beyond what a long message of an update needs, even over a 31,250 baud cable (256 bytes
        in 82 ms); short enough that the window is back within moments.
    */
    static constexpr int maxLongMessageWaitMs = 2000;

private:
    struct LongMessage;

    bool sendLongMessage (const juce::MidiMessage& message);
    bool sendShortMessage (const juce::MidiMessage& message);
    bool unprepare (LongMessage& message);
    bool hasDriverLetGo();

    HMIDIOUT__* const handle;
    std::vector<std::unique_ptr<LongMessage>> heldByDriver;

    JUCE_DECLARE_NON_COPYABLE (WinMmOutput)
};
