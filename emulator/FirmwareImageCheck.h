#pragma once

#include <juce_core/juce_core.h>

/** Why the controller's loader refused a firmware image; none when it took it. */
enum class ImageFault
{
    none,
    framing,      // not F0 ... F7, or too short to hold the header
    header,       // not F0 00 01 3F 00 2C 70
    highDataByte, // a byte from 0x80 up between F0 and F7
    recordSyntax, // no ':', not upper-case hex, cut short, or no CR LF after a record
    checksum,
    recordType,
    layout,       // a record out of place: wrong address, count, region, order or a missing one
    sliceTooSoon, // a slice came while the loader was still writing the previous one
    sliceTooLong  // a slice larger than the loader's receive buffer
};

struct ImageVerdict
{
    ImageFault fault = ImageFault::none;
    juce::String reason;

    bool isAccepted() const { return fault == ImageFault::none; }
};

/** What the controller's loader checks in a complete firmware message before it writes the
    flash: framing and header, the syntax and checksum of every Intel HEX record, and that the
    records fill exactly the controller's application regions, followed by the start address
    and the end-of-file record.
*/
class FirmwareImageCheck
{
public:
    static ImageVerdict check (const juce::Array<juce::uint8>& message);

    /** The flash regions the application image fills, in the order they must come. */
    struct Region
    {
        juce::uint32 start;
        juce::uint32 end; // one past the last byte
    };

    static const Region regions[3];
    static constexpr int bytesPerRecord = 16;
    static const juce::uint8 header[7];
};
