#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Bytes from outside the program (its arguments, the names the MIDI system gives) checked
    before they become a juce::String: the framework reads any bytes as UTF-8, and an ill-formed
    sequence makes it count one length and copy another, past the end of its buffer.

    Well-formed is UTF-8 as RFC 3629 has it: each character in its shortest form, no surrogate
    halves (U+D800 to U+DFFF), nothing above U+10FFFF, no sequence cut short.
*/
namespace Utf8Text
{
    /** The number of bytes of the well-formed character that the bytes begin with, or 0 when
        they do not begin with one (or are empty).
    */
    int getCharacterLength (const char* bytes, size_t size);

    bool isWellFormed (const char* bytes, size_t size);
    bool isWellFormed (const std::string& bytes);

    /** The text of bytes that ought to be UTF-8, with U+FFFD (the replacement character) for
        each byte that is not part of a well-formed character. Null gives an empty text.
    */
    juce::String toString (const char* nullTerminatedBytes);

    /** The bytes as printable ASCII, for telling the user which of them were refused: a byte
        outside printable ASCII, and the backslash, become \xNN.
    */
    std::string escape (const std::string& bytes);
}
