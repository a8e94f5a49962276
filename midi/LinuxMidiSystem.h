#pragma once

#include "midi/AlsaClientNames.h"
#include "midi/NativeMidiSystem.h"

/** The framework's port lists and inputs, with our own sequencer output: the framework's
    Linux output loses a SysEx message that is sent in slices.

    The kernel names USB MIDI ports itself, so a port is the device's by the Linux naming rule
    (LinuxPortNames), which also looks at the port's sequencer client.
*/
class LinuxMidiSystem final : public NativeMidiSystem
{
public:
    /** Silences alsa-lib's messages, which machines without a sequencer print at every listing. */
    LinuxMidiSystem();

    std::unique_ptr<MidiOutputPort> openOutput (const juce::MidiDeviceInfo& device) override;

    bool isPortFor (const juce::String& wantedName, const juce::MidiDeviceInfo& device) override;
    bool isPortNameFor (const juce::String& wantedName, const juce::String& portName) const override;

    /** The name of the sequencer client that owns a listed port; empty when it cannot be read. */
    juce::String getClientName (const juce::MidiDeviceInfo& device);

private:
    AlsaClientNames clientNames;
};
