/*
 * Answers the program's MIDI questions on Linux through one shared sequencer handle, held by
 * clientNames. Listings, client names and the search for other senders all go through it, while
 * each opened output gets a sequencer client of its own. Ports are told apart by their
 * "client-port" identifier, which the listing makes and the other calls parse. Without a sequencer
 * the lists are empty, and getAvailability gives the reason.
 */
#include "platform/linux/LinuxMidiSystem.h"

#include "platform/linux/AlsaPortSenders.h"
#include "platform/linux/AlsaSequencerOutput.h"
#include "midi/LinuxPortNames.h"

#include <unistd.h>

namespace
{
    // Replaces alsa-lib's own handler, which prints to stderr. Failures still reach the callers as
    // return values.
    void ignoreAlsaLibMessage (const char*, int, const char*, int, const char*, ...) {}
}

LinuxMidiSystem::LinuxMidiSystem()
{
    // Set for the whole process. clientNames opens the sequencer only on first use, so the handler
    // is in place before that open can fail.
    snd_lib_error_set_handler (ignoreAlsaLibMessage);
}

LinuxMidiSystem::LinuxMidiSystem (AlsaClientNames::Opener opener, AlsaClientNames::Clock clock)
    : clientNames (std::move (opener), std::move (clock))
{
    snd_lib_error_set_handler (ignoreAlsaLibMessage);
}

juce::Array<juce::MidiDeviceInfo> LinuxMidiSystem::listPorts (AlsaPortList::Direction direction)
{
    // Stays empty when withSequencer does not run the query.
    juce::Array<juce::MidiDeviceInfo> ports;
    clientNames.withSequencer ([&] (snd_seq_t& sequencer) { ports = AlsaPortList::list (sequencer, direction); });
    return ports;
}

juce::Array<juce::MidiDeviceInfo> LinuxMidiSystem::getInputs()
{
    return listPorts (AlsaPortList::Direction::inputs);
}

juce::Array<juce::MidiDeviceInfo> LinuxMidiSystem::getOutputs()
{
    return listPorts (AlsaPortList::Direction::outputs);
}

std::unique_ptr<MidiOutputPort> LinuxMidiSystem::openOutput (const juce::MidiDeviceInfo& device)
{
    return AlsaSequencerOutput::open (device.identifier);
}

OtherSenders LinuxMidiSystem::getOtherSenders (const juce::MidiDeviceInfo& output)
{
    const auto address = AlsaSequencerOutput::parseIdentifier (output.identifier);

    if (! address.has_value())
        return {};

    juce::Array<AlsaPortSenders::Sender> senders;
    // Only the reading needs the sequencer and its lock; the filtering by process id below works
    // on the copied list.
    clientNames.withSequencer ([&] (snd_seq_t& sequencer) { senders = AlsaPortSenders::read (sequencer, *address); });
    return AlsaPortSenders::others (senders, (int) getpid());
}

MidiSystem::Availability LinuxMidiSystem::getAvailability()
{
    // May itself try to open the sequencer, so a sequencer that has appeared since is noticed here
    // too.
    const auto error = clientNames.getOpenError();

    if (error == 0)
        return {};

    // The guide's section tells how to get the sequencer and the right to use it.
    return { false, snd_strerror (error), "See \"man halvorn-firmware-updater\"." };
}

bool LinuxMidiSystem::isPortFor (const juce::String& wantedName, const juce::MidiDeviceInfo& device)
{
    // The client's name is looked up anew for each call, which takes the lock of clientNames; it
    // is empty if the client has gone since the listing.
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

// Chosen by the build: this folder is compiled only on Linux.
std::shared_ptr<MidiSystem> MidiSystem::createNative()
{
    return std::make_shared<LinuxMidiSystem>();
}
