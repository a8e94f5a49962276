/*
 * Checks that PrintableText::escape turns control characters and invisible or direction-changing
 * ones into visible escapes and leaves other text alone. A table pairs each input with its exact
 * result, and every result is then scanned by code point, apart from its expected text. The last
 * check covers quote, which puts the escaped text between double quotes.
 */
#include "midi/PrintableText.h"

#include <gtest/gtest.h>

// Names that other programs chose reach the terminal: nothing in them may act on it, nor turn
// the text around it, and what was hidden is shown.
TEST (PrintableText, ShowsEveryCharacterThatATerminalActsOnOrThatTurnsTextAroundAsAnEscape)
{
    const struct
    {
        const char* what;
        juce::String text, shown;
    } cases[] {
        { "plain", "Deck Mixer", "Deck Mixer" },
        { "letters of other scripts stay", juce::CharPointer_UTF8 ("M\xc3\xbcller \xe6\x97\xa5 \xf0\x9f\x8e\x9b"),
          juce::CharPointer_UTF8 ("M\xc3\xbcller \xe6\x97\xa5 \xf0\x9f\x8e\x9b") },
        { "a byte that was not UTF-8 stays shown as such", juce::CharPointer_UTF8 ("a\xef\xbf\xbd"), juce::CharPointer_UTF8 ("a\xef\xbf\xbd") },
        { "erase the line, back to its start", "\x1b[2K\rHalvorn", "\\x1B[2K\\x0DHalvorn" },
        { "the window's title, ended by BEL", "\x1b]0;owned\x07", "\\x1B]0;owned\\x07" },
        { "newline, tab, backspace, NUL's neighbour", "a\nb\tc\bd\x01", "a\\x0Ab\\x09c\\x08d\\x01" },
        { "DEL", "a\x7f", "a\\x7F" },
        { "C1: CSI and the string terminator", juce::CharPointer_UTF8 ("\xc2\x9b" "2K\xc2\x9c"), "\\x9B2K\\x9C" },
        { "C1's first and last", juce::CharPointer_UTF8 ("\xc2\x80\xc2\x9f"), "\\x80\\x9F" },
        { "no-break space is printable", juce::CharPointer_UTF8 ("a\xc2\xa0" "b"), juce::CharPointer_UTF8 ("a\xc2\xa0" "b") },
        { "right-to-left override", juce::CharPointer_UTF8 ("Deck\xe2\x80\xae" "rexiM"), "Deck\\u202ErexiM" },
        { "embeddings, isolates and marks", juce::CharPointer_UTF8 ("\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c"),
          "\\u202A\\u2066\\u2069\\u200F\\u061C" },
        { "invisible joiners and the byte order mark", juce::CharPointer_UTF8 ("a\xe2\x80\x8b" "b\xef\xbb\xbf"), "a\\u200Bb\\uFEFF" },
        { "line separator", juce::CharPointer_UTF8 ("a\xe2\x80\xa8" "b"), "a\\u2028b" },
        { "a name that looks like an escape, and one in quotes", "\\x1B \"Clock\"", "\\\\x1B \\\"Clock\\\"" },
    };

    for (const auto& c : cases)
    {
        const auto shown = PrintableText::escape (c.text);
        EXPECT_EQ (shown, c.shown) << c.what;

        for (auto t = shown.getCharPointer(); ! t.isEmpty();)
        {
            const auto ch = t.getAndAdvance();
            // Refuses the whole block U+2000 to U+206F, so a row that keeps a dash such as U+2013
            // would fail here. U+061C and U+FEFF lie outside these ranges; only the comparison
            // above catches them.
            EXPECT_TRUE (ch >= 0x20 && ! (ch >= 0x7f && ch <= 0x9f) && ! (ch >= 0x2000 && ch <= 0x206f)) << c.what << ": U+" << juce::String::toHexString ((int) ch);
        }
    }

    EXPECT_EQ (PrintableText::quote ("Deck \"A\"\x1b"), "\"Deck \\\"A\\\"\\x1B\"");
}
