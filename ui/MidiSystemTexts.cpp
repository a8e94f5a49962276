/*
 * Words the closed or undetected MIDI system for the user, with describeNotDetected falling back
 * on describeClosed.
 */
#include "ui/MidiSystemTexts.h"

namespace MidiSystemTexts
{
    juce::String describeClosed (const MidiSystem::Availability& availability, const juce::String& consequence)
    {
        // Trailing dots go before one is added, so "Access denied" and "Access denied..." both end
        // as "Access denied."
        auto text = "The computer's MIDI system could not be opened: " + availability.reason.trimCharactersAtEnd (".") + ".";

        if (consequence.isNotEmpty())
            text << " " << consequence;

        if (availability.advice.isNotEmpty())
            text << " " << availability.advice;

        return text;
    }

    juce::String describeNotDetected (const MidiSystem::Availability& availability)
    {
        return availability.isOpen ? juce::String ("Device not found.") : describeClosed (availability);
    }
}
