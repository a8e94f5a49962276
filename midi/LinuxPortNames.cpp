/*
 * Matches a port to a wanted name by its own name, with or without a port number, or by its
 * client's name.
 */
#include "midi/LinuxPortNames.h"

namespace
{
    bool isPortNumber (const juce::String& text)
    {
        // Decimal digits only: the kernel writes the number with "%d".
        return text.isNotEmpty() && text.containsOnly ("0123456789");
    }

    bool isNameWithPortNumber (const juce::String& portName, const juce::String& stem)
    {
        // For "Tarvik Halvorn MIDI 1" and the stem "Tarvik Halvorn MIDI " the rest is "1", which
        // passes; an empty rest or "1b" does not.
        return portName.startsWith (stem) && isPortNumber (portName.substring (stem.length()));
    }
}

bool LinuxPortNames::isPortNameFor (const juce::String& wantedName, const juce::String& portName)
{
    return portName == wantedName
        || isNameWithPortNumber (portName, wantedName + " ")
        || isNameWithPortNumber (portName, wantedName + " MIDI ");
}

bool LinuxPortNames::isPortFor (const juce::String& wantedName, const juce::String& portName, const juce::String& clientName)
{
    return isPortNameFor (wantedName, portName) || clientName == wantedName;
}
