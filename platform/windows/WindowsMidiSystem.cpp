#include "platform/windows/WindowsMidiSystem.h"

#include "platform/windows/WinMmOutput.h"

std::unique_ptr<MidiOutputPort> WindowsMidiSystem::openOutput (const juce::MidiDeviceInfo& device)
{
    return WinMmOutput::open (device);
}

// Chosen by the build: this folder is compiled only on Windows.
std::shared_ptr<MidiSystem> MidiSystem::createNative()
{
    return std::make_shared<WindowsMidiSystem>();
}
