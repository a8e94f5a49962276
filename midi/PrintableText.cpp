/*
 * Rewrites text one character at a time into a form that a terminal shows without acting on it,
 * and can wrap the result in quotes. One predicate picks the characters that become hex escapes.
 * The backslash and the double quote are escaped too, so a quoted text ends only at its closing
 * quote.
 */
#include "midi/PrintableText.h"

namespace PrintableText
{
    namespace
    {
        bool isHidden (juce::juce_wchar c)
        {
            return c < 0x20 || (c >= 0x7f && c <= 0x9f)                          // C0, DEL, C1
                   || c == 0x061c || c == 0x200e || c == 0x200f                  // direction marks
                   || (c >= 0x202a && c <= 0x202e)                               // direction embeddings and overrides
                   || (c >= 0x2066 && c <= 0x2069)                               // direction isolates
                   || (c >= 0x200b && c <= 0x200d) || c == 0x2060 || c == 0xfeff // invisible joiners and spaces
                   || c == 0x2028 || c == 0x2029                                 // line and paragraph separators
                   || (c >= 0xfff9 && c <= 0xfffb);                              // interlinear annotation
        }
    }

    juce::String escape (const juce::String& text)
    {
        juce::String escaped;
        escaped.preallocateBytes (text.getNumBytesAsUTF8());

        for (auto t = text.getCharPointer(); ! t.isEmpty();)
        {
            const auto c = t.getAndAdvance();

            // A backslash in the input must not pass for an escape made below: typed \x1B comes
            // out as \\x1B, the control character as \x1B.
            if (c == '\\' || c == '"')
                escaped << '\\' << juce::String::charToString (c);
            else if (! isHidden (c))
                escaped << juce::String::charToString (c);
            else if (c <= 0xff)
                escaped << "\\x" << juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 2);
            else
                escaped << "\\u" << juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 4);
        }

        return escaped;
    }

    juce::String quote (const juce::String& text)
    {
        return "\"" + escape (text) + "\"";
    }
}
