#pragma once

#include "midi/MidiManager.h"

/** What --list tells: whether the MIDI system could be opened, the MIDI ports that the system
    lists, which of them are the controller's and under which of its names, the firmware version
    it reported and whether it needs the built-in one; as text for people or as one JSON object
    for scripts.
*/
struct PortListing
{
    struct Port
    {
        juce::String name;
        juce::String controllerName; // the controller's name that the port carries; empty for another device
    };

    juce::Array<Port> inputs, outputs;

    /** The controller's output port that detection found; empty when none is listed. */
    juce::String controllerPort;
    juce::String controllerName;

    /** What the controller reported; 0.0 when it did not answer. */
    double firmwareVersion = 0.0;

    /** Without it no port is listed: the lists then say why they are empty. */
    MidiSystem::Availability midiSystem;

    /** Reads the ports now; the controller's port and version as detection found them. */
    static PortListing read (const MidiManager& manager, const juce::String& controllerPort, double firmwareVersion);

    juce::String toText() const;
    juce::String toJson() const;
};
