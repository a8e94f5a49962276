#include "midi/Utf8Text.h"

#include <gtest/gtest.h>

TEST (Utf8Text, TakesOnlyWellFormedUtf8)
{
    const struct
    {
        const char* what;
        std::string bytes;
        bool wellFormed;
    } cases[] {
        { "empty", "", true },
        { "ASCII", "--midi-log=trace.txt", true },
        { "two bytes, lowest and highest", "\xc2\x80 \xdf\xbf", true },
        { "three bytes, lowest and highest", "\xe0\xa0\x80 \xef\xbf\xbf", true },
        { "three bytes each side of the surrogates", "\xed\x9f\xbf \xee\x80\x80", true },
        { "four bytes, lowest and highest", "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", true },
        { "a file name in several scripts", "Tr\xc3\xa4" "ce-\xe6\x97\xa5\xe5\xbf\x97-\xf0\x9f\x8e\x9b.txt", true },

        { "lone continuation byte", "\x80" "AAAA", false },
        { "continuation byte after a character", "a\xbf", false },
        { "two continuation bytes", "\x80\x80", false },
        { "overlong NUL", "\xc0\x80", false },
        { "overlong two bytes", "\xc1\xbf", false },
        { "overlong three bytes", "\xe0\x9f\xbf", false },
        { "overlong four bytes", "\xf0\x8f\xbf\xbf", false },
        { "first surrogate", "\xed\xa0\x80", false },
        { "last surrogate", "\xed\xbf\xbf", false },
        { "surrogate pair in six bytes", "\xed\xa0\xbd\xed\xb2\xa9", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "lead byte F5", "\xf5\x80\x80\x80", false },
        { "lead byte FF", "\xff", false },
        { "lead byte FE", "\xfe", false },
        { "five-byte form", "\xf8\x88\x80\x80\x80", false },
        { "two bytes cut short at the end", "abc\xc3", false },
        { "three bytes cut short at the end", "\xe2\x82", false },
        { "four bytes cut short at the end", "\xf0\x9f\x8e", false },
        { "cut short before ASCII", "\xe2\x82" "A", false },
        { "cut short before another character", "\xe2\xc3\xa4", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Utf8Text::isWellFormed (c.bytes), c.wellFormed) << c.what;
}

TEST (Utf8Text, ReplacesEachByteOutsideAWellFormedCharacter)
{
    const juce::String replacement = juce::String::charToString ((juce::juce_wchar) 0xfffd);

    const struct
    {
        const char* bytes;
        juce::String text;
    } cases[] {
        { "Tarvik Halvorn", "Tarvik Halvorn" },
        { "Halvorn \xc3\xa4 \xf0\x9f\x8e\x9b", juce::String::fromUTF8 ("Halvorn \xc3\xa4 \xf0\x9f\x8e\x9b") },
        { "\x80" "AAAA", replacement + "AAAA" },
        { "a\xc0\x80" "b", "a" + replacement + replacement + "b" },
        { "\xed\xa0\x80!", replacement + replacement + replacement + "!" },
        // A name cut in the middle of a character keeps the characters before the cut.
        { "Tarvik Halvorn \xc3\xa4\xe2\x82", juce::String::fromUTF8 ("Tarvik Halvorn \xc3\xa4") + replacement + replacement },
    };

    for (const auto& c : cases)
    {
        const auto text = Utf8Text::toString (c.bytes);
        EXPECT_EQ (text, c.text) << Utf8Text::escape (c.bytes);
        EXPECT_TRUE (Utf8Text::isWellFormed (text.toStdString())) << Utf8Text::escape (c.bytes);
    }

    EXPECT_EQ (Utf8Text::toString (nullptr), "");
}

TEST (Utf8Text, EscapesAllButPrintableAscii)
{
    EXPECT_EQ (Utf8Text::escape ("--midi-log=a b.txt"), "--midi-log=a b.txt");
    EXPECT_EQ (Utf8Text::escape ("\x80" "A\\\xc3\xa4\t"), "\\x80A\\x5C\\xC3\\xA4\\x09");
}
