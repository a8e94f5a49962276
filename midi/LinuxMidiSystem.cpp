#include "midi/LinuxMidiSystem.h"

#include "midi/AlsaSequencerOutput.h"

namespace
{
    void ignoreAlsaLibMessage (const char*, int, const char*, int, const char*, ...) {}
}

LinuxMidiSystem::LinuxMidiSystem()
{
    snd_lib_error_set_handler (ignoreAlsaLibMessage);
}

std::unique_ptr<MidiOutputPort> LinuxMidiSystem::openOutput (const juce::MidiDeviceInfo& device)
{
    return AlsaSequencerOutput::open (device.identifier);
}
