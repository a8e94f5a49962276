#pragma once

#include "midi/MidiSystem.h"
#include "platform/macos/UmpStreamPacker.h"

#include <functional>

/** An output that hands the system each message as the words of Universal MIDI Packets, for
    systems whose MIDI services take event lists of them.

    The packer keeps a SysEx message open across sends, so a message sent in slices reaches the
    port as the same bytes in the same order.
*/
class UmpOutput final : public MidiOutputPort
{
public:
    /** Hands the words of one message to the system; false when the system did not take them. */
    using SendFunction = std::function<bool (const UmpStreamPacker::Words& words)>;

    explicit UmpOutput (SendFunction sendToUse);

    /** False when the packer refused the message, which then goes nowhere, or when the system
        did not take its words.
    */
    bool sendMessageNow (const juce::MidiMessage& message) override;

private:
    const SendFunction send;
    UmpStreamPacker packer;

    JUCE_DECLARE_NON_COPYABLE (UmpOutput)
};
