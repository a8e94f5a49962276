#pragma once

#include "midi/NativeMidiSystem.h"

/** The framework's inputs and port lists, with our own WinMM output (WinMmOutput): the
    framework's output waits for the driver for ever.
*/
class WindowsMidiSystem final : public NativeMidiSystem
{
public:
    std::unique_ptr<MidiOutputPort> openOutput (const juce::MidiDeviceInfo& device) override;
};
