#pragma once

#include "midi/MidiSystem.h"

/** The platform's MIDI services through the framework's MidiInput and MidiOutput.

    Its output side can be replaced on its own by overriding openOutput, for platforms whose
    framework output does not carry a SysEx message sent in slices.
*/
class NativeMidiSystem : public MidiSystem
{
public:
    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::MidiDeviceInfo& device,
                                              MidiInputPort::Callback& callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::MidiDeviceInfo& device) override;
};
