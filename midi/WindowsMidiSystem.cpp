/*
 * Opens outputs through WinMmOutput, handing it the device as given.
 */
#include "midi/WindowsMidiSystem.h"

#include "midi/WinMmOutput.h"

std::unique_ptr<MidiOutputPort> WindowsMidiSystem::openOutput (const juce::MidiDeviceInfo& device)
{
    return WinMmOutput::open (device);
}
