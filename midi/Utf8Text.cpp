/*
 * Checks bytes against the UTF-8 rules and turns them into text that the framework can read. One
 * function measures the character at the front of a buffer; validation and repair both walk the
 * buffer by its result, where 0 means ill-formed. Escaping does not depend on it and looks at
 * single bytes.
 */
#include "midi/Utf8Text.h"

#include <cstdio>
#include <cstring>

namespace Utf8Text
{
    static bool isContinuation (unsigned char byte)
    {
        return (byte & 0xc0) == 0x80;
    }

    int getCharacterLength (const char* bytes, size_t size)
    {
        if (size == 0)
            return 0;

        // Plain char may be signed: a lead of 0xE2 would then be negative and pass the ASCII test
        // below.
        const auto* b = reinterpret_cast<const unsigned char*> (bytes);
        const auto lead = b[0];

        if (lead < 0x80)
            return 1;

        // The lead byte fixes the length and the range of the second byte: the narrower ranges
        // refuse overlong forms (E0, F0), surrogate halves (ED) and values above U+10FFFF (F4).
        int length = 0;
        unsigned char secondMin = 0x80, secondMax = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead == 0xe0)
            length = 3, secondMin = 0xa0;
        else if (lead == 0xed)
            length = 3, secondMax = 0x9f;
        else if (lead >= 0xe1 && lead <= 0xef)
            length = 3;
        else if (lead == 0xf0)
            length = 4, secondMin = 0x90;
        else if (lead >= 0xf1 && lead <= 0xf3)
            length = 4;
        else if (lead == 0xf4)
            length = 4, secondMax = 0x8f;
        else
            return 0; // a continuation byte, C0 and C1 (always overlong) or F5 to FF

        // The size is tested first, so b[1] is read only when the whole sequence is there. ED A0
        // 80 is refused here, as A0 lies above the 9F allowed after ED.
        if (size < (size_t) length || b[1] < secondMin || b[1] > secondMax)
            return 0;

        for (int i = 2; i < length; ++i)
            if (! isContinuation (b[i]))
                return 0;

        return length;
    }

    bool isWellFormed (const char* bytes, size_t size)
    {
        while (size > 0)
        {
            const auto length = getCharacterLength (bytes, size);

            if (length == 0)
                return false;

            // The length is at least 1 here and at most size, so the loop ends and size cannot
            // wrap below zero.
            bytes += length;
            size -= (size_t) length;
        }

        return true;
    }

    bool isWellFormed (const std::string& bytes)
    {
        return isWellFormed (bytes.data(), bytes.size());
    }

    juce::String toString (const char* nullTerminatedBytes)
    {
        if (nullTerminatedBytes == nullptr)
            return {};

        auto size = std::strlen (nullTerminatedBytes);

        if (isWellFormed (nullTerminatedBytes, size))
            return juce::String::fromUTF8 (nullTerminatedBytes, (int) size);

        std::string wellFormed;
        wellFormed.reserve (size + 16);

        for (auto* b = nullTerminatedBytes; size > 0;)
        {
            const auto length = getCharacterLength (b, size);

            if (length == 0)
            {
                // One byte is skipped, not the length the lead promised, so that a good character
                // after a broken one survives: E2 82 41 gives two U+FFFD, then A.
                wellFormed += "\xef\xbf\xbd"; // U+FFFD
                ++b;
                --size;
                continue;
            }

            wellFormed.append (b, (size_t) length);
            b += length;
            size -= (size_t) length;
        }

        return juce::String::fromUTF8 (wellFormed.data(), (int) wellFormed.size());
    }

    std::string escape (const std::string& bytes)
    {
        std::string text;

        for (const auto c : bytes)
        {
            // Without the cast a signed 0xE9 would widen to a negative int and print as FFFFFFE9.
            // With it each escape has four characters and fits in code.
            const auto byte = (unsigned char) c;

            if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            {
                text += c;
                continue;
            }

            char code[8];
            std::snprintf (code, sizeof (code), "\\x%02X", byte);
            text += code;
        }

        return text;
    }
}
