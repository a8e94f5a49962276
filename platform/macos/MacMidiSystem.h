#pragma once

#include "midi/NativeMidiSystem.h"

/** The framework's inputs and port lists, with our own CoreMIDI output (CoreMidiOutput): the
    framework's macOS output loses a SysEx message that is sent in slices.
*/
class MacMidiSystem final : public NativeMidiSystem
{
public:
    std::unique_ptr<MidiOutputPort> openOutput (const juce::MidiDeviceInfo& device) override;
};
