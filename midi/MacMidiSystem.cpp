/*
 * Opens outputs on the Mac through CoreMidiOutput, given the listed device.
 */
#include "midi/MacMidiSystem.h"

#include "midi/CoreMidiOutput.h"

std::unique_ptr<MidiOutputPort> MacMidiSystem::openOutput (const juce::MidiDeviceInfo& device)
{
    return CoreMidiOutput::open (device);
}
