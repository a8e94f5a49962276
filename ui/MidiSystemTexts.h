#pragma once

#include "midi/MidiSystem.h"

/** The words for a computer whose MIDI services could not be opened, in the window and in the
    terminal alike: without them no port is listed, which must not read as an unplugged cable.
*/
namespace MidiSystemTexts
{
    /** "The computer's MIDI system could not be opened: " the system's reason, the consequence
        when one is given (a sentence, such as "Nothing was sent."), then what to do.
    */
    juce::String describeClosed (const MidiSystem::Availability& availability, const juce::String& consequence = {});

    /** The status line's words while no controller is detected: "Device not found." while the
        MIDI system is open, otherwise why the updater cannot see any device.
    */
    juce::String describeNotDetected (const MidiSystem::Availability& availability);
}
