#pragma once

#include "platform/linux/AlsaClientNames.h"
#include "platform/linux/AlsaPortList.h"
#include "midi/NativeMidiSystem.h"

/** The framework's inputs, with our own sequencer output and port lists: the framework's
    Linux output loses a SysEx message that is sent in slices, and its listing opens a new
    sequencer client every time while no port is open. The lists are read through the one
    sequencer handle that the program keeps for client names.

    The kernel names USB MIDI ports itself, so a port is the device's by the Linux naming rule
    (LinuxPortNames), which also looks at the port's sequencer client.
*/
class LinuxMidiSystem final : public NativeMidiSystem
{
public:
    /** Silences alsa-lib's messages, which machines without a sequencer print at every listing. */
    LinuxMidiSystem();

    /** The sequencer opened and timed through these (see AlsaClientNames). */
    LinuxMidiSystem (AlsaClientNames::Opener opener, AlsaClientNames::Clock clock);

    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::MidiDeviceInfo& device) override;

    /** The clients of other processes subscribed to write to the port (AlsaPortSenders). */
    OtherSenders getOtherSenders (const juce::MidiDeviceInfo& output) override;

    /** Open while the sequencer is; otherwise alsa-lib's words for why not. Asked again at most
        once per AlsaClientNames::retryIntervalMs.
    */
    Availability getAvailability() override;

    bool isPortFor (const juce::String& wantedName, const juce::MidiDeviceInfo& device) override;
    bool isPortNameFor (const juce::String& wantedName, const juce::String& portName) const override;

    /** The name of the sequencer client that owns a listed port; empty when it cannot be read. */
    juce::String getClientName (const juce::MidiDeviceInfo& device);

private:
    juce::Array<juce::MidiDeviceInfo> listPorts (AlsaPortList::Direction direction);

    AlsaClientNames clientNames;
};
