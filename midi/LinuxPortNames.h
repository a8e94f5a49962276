#pragma once

#include <juce_core/juce_core.h>

/** Which ALSA sequencer ports carry a wanted name.

    Other systems list a USB MIDI port under the name its device gives it. On Linux the kernel
    names the ports itself: the sequencer client is named after the USB product string, cut at
    31 characters, and each port after the client plus " MIDI " and its number from 1, or plus
    the device's own jack name. So a device that calls itself "Tarvik Halvorn" shows the port
    "Tarvik Halvorn MIDI 1". A port carries the wanted name T when its name is T, T + " " + a
    port number or T + " MIDI " + a port number, or when its client's name is T. Every
    comparison is whole and case-sensitive; nothing is trimmed and no prefix is enough.
*/
struct LinuxPortNames
{
    /** The whole rule, for a port that is listed now. */
    static bool isPortFor (const juce::String& wantedName, const juce::String& portName, const juce::String& clientName);

    /** The rule by the port's name alone: for a port that is gone, whose client can no longer be read. */
    static bool isPortNameFor (const juce::String& wantedName, const juce::String& portName);
};
