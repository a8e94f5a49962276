#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Firmware images of the controller's real layout, made up in the tests: the upper address
    records, the data records of the three application regions, the start address and the
    end-of-file record, each as one line of Intel HEX text with its CR LF.
*/
namespace SyntheticFirmware
{
    using Bytes = juce::Array<juce::uint8>;

    /** One Intel HEX record with its checksum, as the loader expects it. */
    juce::String formatRecord (int type, int address, const Bytes& data);

    /** The records of a well-formed image, in order. */
    std::vector<juce::String> createRecords();

    /** The records wrapped into the firmware SysEx message. */
    Bytes toMessage (const std::vector<juce::String>& records);

    Bytes createImage();

    /** Cut as the updater sends it: raw slices of this size, the last one shorter. */
    std::vector<Bytes> slice (const Bytes& image, int sliceSize = 256);
}
