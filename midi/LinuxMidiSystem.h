#pragma once

#include "midi/NativeMidiSystem.h"

/** The framework's port lists and inputs, with our own sequencer output: the framework's
    Linux output loses a SysEx message that is sent in slices.
*/
class LinuxMidiSystem final : public NativeMidiSystem
{
public:
    /** Silences alsa-lib's messages, which machines without a sequencer print at every listing. */
    LinuxMidiSystem();

    std::unique_ptr<MidiOutputPort> openOutput (const juce::MidiDeviceInfo& device) override;
};
