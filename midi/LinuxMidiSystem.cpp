/*
 * Opens outputs through the ALSA sequencer by the device's identifier and leaves port matching to
 * LinuxPortNames. The client's name counts only where a listed device is at hand to look it up by.
 */
#include "midi/LinuxMidiSystem.h"

#include "midi/AlsaSequencerOutput.h"
#include "midi/LinuxPortNames.h"

namespace
{
    void ignoreAlsaLibMessage (const char*, int, const char*, int, const char*, ...) {}
}

LinuxMidiSystem::LinuxMidiSystem()
{
    // The handler belongs to alsa-lib as a whole, so it also silences ALSA calls made elsewhere in
    // the process.
    snd_lib_error_set_handler (ignoreAlsaLibMessage);
}

std::unique_ptr<MidiOutputPort> LinuxMidiSystem::openOutput (const juce::MidiDeviceInfo& device)
{
    return AlsaSequencerOutput::open (device.identifier);
}

bool LinuxMidiSystem::isPortFor (const juce::String& wantedName, const juce::MidiDeviceInfo& device)
{
    return LinuxPortNames::isPortFor (wantedName, device.name, getClientName (device));
}

bool LinuxMidiSystem::isPortNameFor (const juce::String& wantedName, const juce::String& portName) const
{
    return LinuxPortNames::isPortNameFor (wantedName, portName);
}

juce::String LinuxMidiSystem::getClientName (const juce::MidiDeviceInfo& device)
{
    return clientNames.getClientName (device.identifier);
}
