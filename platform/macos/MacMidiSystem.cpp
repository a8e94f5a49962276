#include "platform/macos/MacMidiSystem.h"

#include "platform/macos/CoreMidiOutput.h"

std::unique_ptr<MidiOutputPort> MacMidiSystem::openOutput (const juce::MidiDeviceInfo& device)
{
    return CoreMidiOutput::open (device);
}

// Chosen by the build: this folder is compiled only on macOS.
std::shared_ptr<MidiSystem> MidiSystem::createNative()
{
    return std::make_shared<MacMidiSystem>();
}
