#pragma once

#include "midi/MidiSystem.h"
#include "platform/linux/SysexStreamEncoder.h"

#include <optional>

/** An output through a sequencer client of our own, connected to one destination port.

    Each send leaves at once and whole, so a SysEx message sent in slices reaches the port as
    the same bytes in the same order.
*/
class AlsaSequencerOutput final : public MidiOutputPort
{
public:
    /** Hands one event to the sequencer; false when the sequencer did not take it. */
    using WriteFunction = std::function<bool (snd_seq_event_t& event)>;

    explicit AlsaSequencerOutput (WriteFunction writeToUse);

    /** Connects to the port that the framework lists under this identifier; null when that fails. */
    static std::unique_ptr<AlsaSequencerOutput> open (const juce::String& identifier);

    /** The framework's identifier of a sequencer port: "client-port", both decimal. */
    static std::optional<snd_seq_addr_t> parseIdentifier (const juce::String& identifier);

    /** False when the sequencer refused any event of the message. */
    bool sendMessageNow (const juce::MidiMessage& message) override;

private:
    const WriteFunction write;
    SysexStreamEncoder encoder;

    JUCE_DECLARE_NON_COPYABLE (AlsaSequencerOutput)
};
