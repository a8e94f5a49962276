#pragma once

#include <juce_core/juce_core.h>

/** The three bytes by which the controller names its firmware (bytes 12 to 14 of its identity
    reply), or none.

    The program shows a version as a number built from their text, and that text is not one
    to one: 01 00 32 reads "1.050", the number 1.05, as 01 00 05 does. So whether two
    versions are the same is told by their bytes, never by the number.

    Four bytes in all, so that a std::atomic of it is lock free: the MIDI input thread
    publishes the version that the message thread reads.
*/
struct alignas (4) FirmwareVersion
{
    juce::uint8 major = 0;
    juce::uint8 minorFirstDigit = 0;
    juce::uint8 minorSecondDigit = 0;
    bool known = false;

    constexpr FirmwareVersion() = default;

    constexpr FirmwareVersion (juce::uint8 majorByte, juce::uint8 minorFirstDigitByte, juce::uint8 minorSecondDigitByte)
        : major (majorByte), minorFirstDigit (minorFirstDigitByte), minorSecondDigit (minorSecondDigitByte), known (true)
    {
    }

    /** Bytes 12 to 14 of an identity reply. */
    static FirmwareVersion fromIdentityReply (const juce::uint8* reply);

    /** The first byte in decimal, ".", then the other two in decimal: 01 00 05 gives "1.05",
        01 00 32 gives "1.050". Empty while none is known.
    */
    juce::String toText() const;

    /** The text's value, as the window and the listing show it; 0.0 while none is known. */
    double toNumber() const;

    /** True exactly when these are the bytes of the firmware built into the program. */
    bool isBuiltIn() const;

    constexpr bool operator== (const FirmwareVersion& other) const
    {
        return known == other.known && major == other.major && minorFirstDigit == other.minorFirstDigit && minorSecondDigit == other.minorSecondDigit;
    }

    constexpr bool operator!= (const FirmwareVersion& other) const { return ! operator== (other); }
};
