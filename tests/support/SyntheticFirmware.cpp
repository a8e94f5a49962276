/*
 * Builds a made-up firmware image as Intel HEX text wrapped in one SysEx message, the same on
 * every run. Records are generated region by region, cached on first use, joined between the SysEx
 * start and end bytes, and can then be cut into slices for sending.
 */
#include "support/SyntheticFirmware.h"

namespace SyntheticFirmware
{
    juce::String formatRecord (int type, int address, const Bytes& data)
    {
        // The checksum makes all the record's bytes add up to zero modulo 256: the end record sums
        // to 0x01, so it closes with FF, giving :00000001FF.
        auto sum = data.size() + (address >> 8) + (address & 0xff) + type;
        auto text = ":" + juce::String::toHexString (data.size()).paddedLeft ('0', 2)
                  + juce::String::toHexString (address).paddedLeft ('0', 4)
                  + juce::String::toHexString (type).paddedLeft ('0', 2);

        for (const auto b : data)
        {
            text << juce::String::toHexString ((int) b).paddedLeft ('0', 2);
            sum += b;
        }

        text << juce::String::toHexString ((-sum) & 0xff).paddedLeft ('0', 2);
        return text.toUpperCase() + "\r\n";
    }

    static std::vector<juce::String> makeRecords()
    {
        struct Region
        {
            int start;
            int end;
        };

        // No region may cross a 64 KB boundary, because its upper address half is sent once and
        // data records carry only the low 16 bits. The second is 0xb78 bytes long, so its last
        // record holds 8 bytes.
        const Region regions[] = { { 0x08004000, 0x08010000 }, { 0x08010000, 0x08010b78 }, { 0x0801f800, 0x0801f840 } };
        std::vector<juce::String> records;
        // The fixed seed keeps the data repeatable.
        juce::Random random (41);

        for (const auto& region : regions)
        {
            records.push_back (formatRecord (0x04, 0, { (juce::uint8) (region.start >> 24), (juce::uint8) (region.start >> 16) }));

            for (auto address = region.start; address < region.end; address += 16)
            {
                Bytes data;

                for (int i = 0; i < juce::jmin (16, region.end - address); ++i)
                    data.add ((juce::uint8) random.nextInt (256));

                records.push_back (formatRecord (0x00, address & 0xffff, data));
            }
        }

        records.push_back (formatRecord (0x05, 0, { 0x08, 0x00, 0x41, 0x29 }));
        records.push_back (formatRecord (0x01, 0, {}));
        return records;
    }

    std::vector<juce::String> createRecords()
    {
        // Made once: the tests damage copies of it.
        static const auto records = makeRecords();
        return records;
    }

    Bytes toMessage (const std::vector<juce::String>& records)
    {
        Bytes message { 0xf0, 0x00, 0x01, 0x3f, 0x00, 0x2c, 0x70 };

        // Hex text is plain ASCII, so no byte reaches 0x80, as SysEx data requires.
        for (const auto& record : records)
            message.addArray (record.toRawUTF8(), (int) record.getNumBytesAsUTF8());

        message.add (0xf7);
        return message;
    }

    Bytes createImage()
    {
        return toMessage (createRecords());
    }

    std::vector<Bytes> slice (const Bytes& image, int sliceSize)
    {
        std::vector<Bytes> slices;

        // sliceSize must be positive or the loop never advances; the last slice may be shorter.
        for (int start = 0; start < image.size(); start += sliceSize)
            slices.emplace_back (image.begin() + start, juce::jmin (sliceSize, image.size() - start));

        return slices;
    }
}
