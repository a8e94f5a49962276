#pragma once

#include <juce_core/juce_core.h>

/** Names that other programs chose (their MIDI clients and ports, their processes), made safe to
    show: a terminal acts on control characters (an escape sequence can clear a line, move the
    cursor or set the window's title), and direction overrides reorder what is shown after them.
    Each such character is shown as an escape instead, so an odd name looks odd.
*/
namespace PrintableText
{
    /** The text with each control character (C0, DEL, C1), direction control, invisible joiner
        and line separator as \xNN or \uNNNN, and the backslash and the double quote as \\ and \":
        the result holds no character that a terminal acts on, and each of its escapes stands for
        one character only.
    */
    juce::String escape (const juce::String& text);

    /** The escaped text in double quotes: "Deck Mixer". */
    juce::String quote (const juce::String& text);
}
