/*
 * Checks the built-in firmware image, and how FirmwareUpdate cuts an image into packets. The image
 * is taken out of its SysEx frame, its Intel HEX text is parsed into records, and the data records
 * are joined into address blocks, which are compared with fixed ranges and with srecord's reading
 * of the same text. The parser stops at the first bad record, so a test must look at its error
 * before using the records. The sizes, counts and ranges written here describe one particular
 * image and have to change together when it does. The packet tests need no device: they fetch
 * packets by index and join them again.
 */
#include "device/BuiltInFirmware.h"
#include "device/FirmwareUpdate.h"

#include "support/ChildProcessRun.h"

#include <gtest/gtest.h>


namespace
{
    using Bytes = std::vector<juce::uint8>;

    // The whole message: 7 header bytes, 146769 characters of hex text and the closing 0xf7.
    constexpr size_t imageSize = 146777;
    constexpr size_t headerSize = 7;
    const Bytes firmwareDataHeader { 0xf0, 0x00, 0x01, 0x3f, 0x00, 0x2c, 0x70 };

    // Both ends are inclusive, so 0x0801f800..0x0801f83f is 64 bytes.
    struct AddressRange
    {
        juce::uint32 first, last;
        bool operator== (const AddressRange& other) const { return first == other.first && last == other.last; }
    };

    // GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
    // AddressRange. Padding to eight digits makes a failure read 08004000..08010b77.
    void PrintTo (const AddressRange& range, std::ostream* os)
    {
        *os << juce::String::toHexString ((juce::int64) range.first).paddedLeft ('0', 8)
            << ".." << juce::String::toHexString ((juce::int64) range.last).paddedLeft ('0', 8);
    }

    // The first range crosses a 64 KB boundary at 0x08010000, so it only comes out whole if blocks
    // are joined across an upper address record.
    const std::vector<AddressRange> expectedRanges { { 0x08004000, 0x08010b77 }, { 0x0801f800, 0x0801f83f } };

    Bytes toVector (const juce::Array<juce::uint8>& bytes)
    {
        return { bytes.begin(), bytes.end() };
    }

    Bytes getImage()
    {
        return toVector (BuiltInFirmware::getImage());
    }

    // Drops the seven header bytes and the final 0xf7. An image too short to hold both gives an
    // empty string, which keeps the iterators in order.
    std::string getHexText()
    {
        const auto image = getImage();
        return image.size() > headerSize ? std::string (image.begin() + headerSize, image.end() - 1) : std::string();
    }

    //==============================================================================
    // A deliberately strict reader, written apart from the generator so they can't share a mistake.
    struct HexRecord
    {
        int type = 0;
        juce::uint16 offset = 0;
        Bytes data;
    };

    // An empty error means the whole text was read. After a failure, records still holds those
    // that came before the bad one.
    struct HexText
    {
        std::vector<HexRecord> records;
        std::string error;
    };

    // Lower-case digits give -1 like any other stray character, so the reader refuses them.
    int upperCaseHexDigit (char c)
    {
        if (c >= '0' && c <= '9')  return c - '0';
        if (c >= 'A' && c <= 'F')  return c - 'A' + 10;
        return -1;
    }

    // Reads one record per pass and checks its line ending, shape, digits, byte count and checksum
    // in that order, each check relying on the ones before it. Empty text yields no records and no
    // error, so callers that need records must check the count too.
    HexText readIntelHex (const std::string& text)
    {
        HexText result;
        size_t position = 0;

        // The bad record has not been stored yet, so the number stored plus one is its place in
        // the text, counting from 1.
        const auto fail = [&result] (const std::string& why)
        {
            result.error = "record " + std::to_string (result.records.size() + 1) + ": " + why;
            return result;
        };

        while (position < text.size())
        {
            const auto end = text.find ("\r\n", position);

            if (end == std::string::npos)
                return fail ("not ended by CR LF");

            const auto line = text.substr (position, end - position);
            position = end + 2;

            // The shortest record is a colon and five bytes, 11 characters. Whole bytes after the
            // colon make the length odd, so an even one has half a byte missing, and line[i + 1]
            // below would run past the digits.
            if (line.size() < 11 || line[0] != ':' || line.size() % 2 == 0)
                return fail ("malformed '" + line + "'");

            Bytes bytes;

            for (size_t i = 1; i < line.size(); i += 2)
            {
                const auto high = upperCaseHexDigit (line[i]);
                const auto low = upperCaseHexDigit (line[i + 1]);

                if (high < 0 || low < 0)
                    return fail ("not upper-case hex '" + line + "'");

                bytes.push_back ((juce::uint8) (high * 16 + low));
            }

            // Besides its data, a record has a count, two offset bytes, a type and a checksum:
            // five more. A count of 0x10 therefore needs 21 bytes.
            if ((size_t) bytes[0] + 5 != bytes.size())
                return fail ("byte count does not match '" + line + "'");

            // The checksum byte is included, so a good record adds up to zero modulo 256: in
            // ":00000001FF", 0x01 + 0xff wraps to 0.
            juce::uint8 sum = 0;

            for (const auto byte : bytes)
                sum = (juce::uint8) (sum + byte);

            if (sum != 0)
                return fail ("bad checksum '" + line + "'");

            // The order in the line is count, offset high, offset low, type, data, checksum.
            // Offset bytes 0x0b and 0x70 become 0x0b70.
            result.records.push_back ({ bytes[3], (juce::uint16) (bytes[1] << 8 | bytes[2]),
                                        Bytes (bytes.begin() + 4, bytes.end() - 1) });
        }

        return result;
    }

    struct Block
    {
        juce::uint32 address;
        Bytes data;
    };

    // Data records in their absolute places, contiguous ones joined.
    std::vector<Block> collectBlocks (const std::vector<HexRecord>& records)
    {
        std::vector<Block> blocks;
        juce::uint32 upper = 0;

        for (const auto& record : records)
        {
            // Applies to the data records that follow until the next record of this type: 0x08,
            // 0x01 gives 0x08010000.
            if (record.type == 0x04 && record.data.size() == 2)
                upper = (juce::uint32) (record.data[0] << 8 | record.data[1]) << 16;

            if (record.type != 0x00)
                continue;

            // The low 16 bits of upper are zero, so OR works as addition here.
            const auto address = upper | record.offset;

            // The record at 0x0800fff0 ends at 0x08010000, where the next begins, so they share a
            // block. The jump to 0x0801f800 starts a new one.
            if (blocks.empty() || blocks.back().address + blocks.back().data.size() != address)
                blocks.push_back ({ address, {} });

            blocks.back().data.insert (blocks.back().data.end(), record.data.begin(), record.data.end());
        }

        return blocks;
    }

    // The last address is inclusive, hence the minus one; a block with no data would end before it
    // starts.
    std::vector<AddressRange> getRanges (const std::vector<Block>& blocks)
    {
        std::vector<AddressRange> ranges;

        for (const auto& block : blocks)
            ranges.push_back ({ block.address, block.address + (juce::uint32) block.data.size() - 1 });

        return ranges;
    }

    //==============================================================================
    using ChildProcessRun::run;

    // The first match in PATH order wins. Relative entries are skipped because juce::File needs an
    // absolute path, and a program that isn't found gives an empty File, for which existsAsFile()
    // is false.
    juce::File findProgram (const juce::String& name)
    {
        const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");

        for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
            if (juce::File::isAbsolutePath (folder))
                if (const auto candidate = juce::File (folder).getChildFile (name); candidate.existsAsFile())
                    return candidate;

        return {};
    }
}

//==============================================================================
TEST (FirmwareImage, IsOneSysExMessageOfSevenBitData)
{
    const auto image = getImage();
    ASSERT_EQ (image.size(), imageSize);

    EXPECT_EQ (Bytes (image.begin(), image.begin() + headerSize), firmwareDataHeader);
    EXPECT_EQ (image.back(), 0xf7);

    // The search leaves out the opening 0xf0 and the closing 0xf7. With no high byte between them
    // it returns its end, which is the index of the 0xf7, imageSize - 1.
    const auto firstHighByte = std::find_if (image.begin() + 1, image.end() - 1, [] (auto byte) { return byte >= 0x80; });
    EXPECT_EQ (firstHighByte - image.begin(), (std::ptrdiff_t) imageSize - 1) << "status byte inside the message";
}

TEST (FirmwareImage, CarriesWellFormedIntelHex)
{
    const auto text = getHexText();
    const auto hex = readIntelHex (text);
    ASSERT_EQ (hex.error, "");
    ASSERT_EQ (hex.records.size(), 3265u);

    // Each pair is a record type and how many records of it follow one another, so both order and
    // counts are compared in one go.
    std::vector<std::pair<int, int>> typeRuns;

    for (const auto& record : hex.records)
    {
        if (typeRuns.empty() || typeRuns.back().first != record.type)
            typeRuns.push_back ({ record.type, 0 });

        ++typeRuns.back().second;
    }

    // With 16 bytes to a record, 3072 records fill 0x08004000..0x0800ffff, 184 reach 0x08010b77
    // with the last one short, and 4 cover the 64 bytes at 0x0801f800.
    const std::vector<std::pair<int, int>> expectedTypeRuns { { 0x04, 1 }, { 0x00, 3072 }, { 0x04, 1 }, { 0x00, 184 },
                                                              { 0x04, 1 }, { 0x00, 4 }, { 0x05, 1 }, { 0x01, 1 } };
    EXPECT_EQ (typeRuns, expectedTypeRuns);

    std::vector<Bytes> upperAddresses;
    std::vector<std::pair<juce::uint16, size_t>> shortRecords;

    for (const auto& record : hex.records)
    {
        if (record.type == 0x04)
            upperAddresses.push_back (record.data);
        else if (record.type == 0x00 && record.data.size() != 16)
            shortRecords.push_back ({ record.offset, record.data.size() });
    }

    EXPECT_EQ (upperAddresses, (std::vector<Bytes> { { 0x08, 0x00 }, { 0x08, 0x01 }, { 0x08, 0x01 } }));
    // The second run holds 0xb78 bytes: 183 full records and then 8 bytes at offset 0x0b70.
    EXPECT_EQ (shortRecords, (std::vector<std::pair<juce::uint16, size_t>> { { 0x0b70, 8 } }));

    const auto blocks = collectBlocks (hex.records);
    EXPECT_EQ (getRanges (blocks), expectedRanges);

    // The start address record comes just before the end-of-file record. The fatal count check
    // above guarantees that this index exists.
    const auto& start = hex.records[hex.records.size() - 2];
    ASSERT_EQ (start.data.size(), 4u);
    const auto entryPoint = (juce::uint32) (start.data[0] << 24 | start.data[1] << 16 | start.data[2] << 8 | start.data[3]);
    EXPECT_TRUE (entryPoint >= expectedRanges[0].first && entryPoint <= expectedRanges[0].last) << std::hex << entryPoint;
    // On ARM, bit 0 of a branch target selects Thumb state and is not part of the instruction's
    // address.
    EXPECT_EQ (entryPoint & 1, 1u) << "entry point must be Thumb code";

    EXPECT_TRUE (juce::String (text).endsWith (":00000001FF\r\n"));
}

TEST (FirmwareImage, ReadsTheSameWithSrecord)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "Linux only: it runs srecord's Linux programs as a second reader of the image";
   #endif

    const auto srecInfo = findProgram ("srec_info");
    const auto srecCat = findProgram ("srec_cat");
    ASSERT_TRUE (srecInfo.existsAsFile() && srecCat.existsAsFile())
        << "srec_info and srec_cat not found: install the Debian package 'srecord'";

    const auto text = getHexText();
    // Both files are deleted when these objects go out of scope, on a failed ASSERT as well, so
    // they have to outlive the programs that use them.
    const juce::TemporaryFile hexFile (".hex");
    const juce::TemporaryFile binaryFile (".bin");
    ASSERT_TRUE (hexFile.getFile().replaceWithData (text.data(), text.size()));

    const auto info = run ({ srecInfo.getFullPathName(), hexFile.getFile().getFullPathName(), "-Intel" });
    ASSERT_EQ (info.exitCode, 0) << info.output;

    // srec_info lists each range as "XXXXXXXX - XXXXXXXX".
    std::vector<AddressRange> reportedRanges;

    for (const auto& line : juce::StringArray::fromLines (info.output))
    {
        const auto tokens = juce::StringArray::fromTokens (line, " ", "");
        const auto isAddress = [] (const juce::String& t) { return t.length() == 8 && t.containsOnly ("0123456789ABCDEF"); };

        // Each position is tried because the line may have a label or extra spaces before the
        // address, and repeated spaces give empty tokens. The bound keeps tokens[i + 2] inside the
        // list.
        for (int i = 0; i + 2 < tokens.size(); ++i)
            if (isAddress (tokens[i]) && tokens[i + 1] == "-" && isAddress (tokens[i + 2]))
                reportedRanges.push_back ({ (juce::uint32) tokens[i].getHexValue32(), (juce::uint32) tokens[i + 2].getHexValue32() });
    }

    EXPECT_EQ (reportedRanges, expectedRanges) << info.output;

    // From here on, srecord's reading is compared with ours.
    const auto hex = readIntelHex (text);
    ASSERT_EQ (hex.error, "");

    const auto& start = hex.records[hex.records.size() - 2].data;
    // A group size of 0 leaves out the spaces, so four bytes make one run of eight digits; upper
    // case matches what srec_info prints.
    const auto startText = juce::String::toHexString (start.data(), (int) start.size(), 0).toUpperCase();
    EXPECT_TRUE (info.output.contains ("Execution Start Address: " + startText)) << info.output;

    // Shifted down to the first run, so the binary holds just the image rather than all the flash below it.
    const auto base = expectedRanges[0].first;
    const auto convert = run ({ srecCat.getFullPathName(), hexFile.getFile().getFullPathName(), "-Intel",
                                "-offset", "-0x" + juce::String::toHexString ((juce::int64) base),
                                "-o", binaryFile.getFile().getFullPathName(), "-Binary" });
    ASSERT_EQ (convert.exitCode, 0) << convert.output;

    juce::MemoryBlock binary;
    ASSERT_TRUE (binaryFile.getFile().loadFileAsData (binary));
    const auto* binaryBytes = static_cast<const juce::uint8*> (binary.getData());

    for (const auto& block : collectBlocks (hex.records))
    {
        // After the shift the first block lies at 0 and the second at 0x0801f800 - 0x08004000 =
        // 0x1b800. The filler between them is not compared.
        const auto offset = block.address - base;
        // Fatal, because the next line would read beyond the buffer if srec_cat wrote too little.
        ASSERT_LE (offset + block.data.size(), binary.getSize());
        EXPECT_EQ (Bytes (binaryBytes + offset, binaryBytes + offset + block.data.size()), block.data)
            << "block at " << std::hex << block.address;
    }
}

// Runs the generator into a temporary file and compares the whole result with the image built in,
// so a change to one without the other shows.
TEST (FirmwareImage, MatchesTheGeneratorOutput)
{
    const juce::TemporaryFile generated (".syx");
    const auto result = run ({ HALVORN_FIRMWARE_IMAGE_GENERATOR, generated.getFile().getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    juce::MemoryBlock bytes;
    ASSERT_TRUE (generated.getFile().loadFileAsData (bytes));
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());

    EXPECT_TRUE (Bytes (data, data + bytes.getSize()) == getImage())
        << "resources/ZR41_v1_0_5.syx differs from what the generator writes: regenerate it";
}

TEST (FirmwareImage, UpdateModeCommandIsFramedSevenBitSysEx)
{
    const auto command = toVector (BuiltInFirmware::createUpdateModeCommand());
    // Seven header bytes, eight parameters and the closing 0xf7.
    ASSERT_EQ (command.size(), 16u);

    EXPECT_EQ (Bytes (command.begin(), command.begin() + 7), (Bytes { 0xf0, 0x00, 0x01, 0x3f, 0x7f, 0x2c, 0x75 }));
    EXPECT_EQ (command.back(), 0xf7);
    EXPECT_EQ (Bytes (command.begin() + 7, command.end() - 1),
               Bytes (std::begin (BuiltInFirmware::updateModeParameters), std::end (BuiltInFirmware::updateModeParameters)));

    // Inside a SysEx message a byte of 0x80 or more would be taken for a status byte and break the
    // frame.
    for (const auto parameter : BuiltInFirmware::updateModeParameters)
        EXPECT_LT (parameter, 0x80);
}

//==============================================================================
namespace
{
    // With packets of 256 bytes, the second starts at 256 % 251 = 5 and not at 0, so two swapped
    // packets show as well.
    juce::Array<juce::uint8> createPattern (int size)
    {
        juce::Array<juce::uint8> bytes;

        // Not a multiple of any packet size used, so a shifted packet shows.
        for (auto i = 0; i < size; ++i)
            bytes.add ((juce::uint8) (i % 251));

        return bytes;
    }

    Bytes joinPackets (const FirmwareUpdate& update)
    {
        Bytes joined;

        for (auto i = 0; i < update.getNumPackets(); ++i)
        {
            const auto packet = update.getPacket (i);
            joined.insert (joined.end(), packet.begin(), packet.end());
        }

        return joined;
    }
}

TEST (FirmwareUpdate, CutsTheImageIntoPackets)
{
    struct Case
    {
        const char* name;
        juce::Array<juce::uint8> image;
        int packetSize, expectedPackets, expectedLastPacketSize;
    };

    // The sizes sit on the edges of the division: 512 bytes give two full packets and no empty
    // third, 513 give a third of one byte, and an empty image gives none. The built-in image gives
    // 573 full packets and 146777 - 573 * 256 = 89 bytes.
    const Case cases[] { { "built-in image", BuiltInFirmware::getImage(), 256, 574, 89 },
                         { "exact multiple", createPattern (512), 256, 2, 256 },
                         { "one byte over", createPattern (513), 256, 3, 1 },
                         { "empty image", {}, 256, 0, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const FirmwareUpdate::Ptr update = new FirmwareUpdate (BuiltInFirmware::createUpdateModeCommand(), c.image,
                                                               c.packetSize, "Port", "Update");
        ASSERT_EQ (update->getNumPackets(), c.expectedPackets);

        for (auto i = 0; i < c.expectedPackets; ++i)
            EXPECT_EQ (update->getPacket (i).size(), i == c.expectedPackets - 1 ? c.expectedLastPacketSize : c.packetSize) << i;

        // An index one past the end or below zero must give an empty packet. For the empty image,
        // the first of these asks for packet 0.
        EXPECT_TRUE (update->getPacket (c.expectedPackets).isEmpty());
        EXPECT_TRUE (update->getPacket (-1).isEmpty());
        EXPECT_EQ (joinPackets (*update), toVector (c.image));
    }
}

TEST (FirmwareUpdate, BuiltInPacketsKeepTheSysExFraming)
{
    const FirmwareUpdate::Ptr update = new FirmwareUpdate (256, "Port", "Emergency");
    ASSERT_EQ (update->getNumPackets(), 574);

    const auto first = toVector (update->getPacket (0));
    ASSERT_EQ (first.size(), 256u);
    EXPECT_EQ (Bytes (first.begin(), first.begin() + headerSize), firmwareDataHeader);

    // Indexes start at 0, so 573 is the last of 574; the closing 0xf7 must travel in this short
    // packet.
    const auto last = toVector (update->getPacket (573));
    ASSERT_EQ (last.size(), 89u);
    EXPECT_EQ (last.back(), 0xf7);
}

TEST (FirmwareUpdate, KeepsWhatItWasGiven)
{
    // Built without a command or an image, the update carries the built-in image and an empty
    // command.
    const FirmwareUpdate::Ptr emergency = new FirmwareUpdate (256, "Port A", "Emergency");
    EXPECT_TRUE (emergency->getUpdateModeCommand().isEmpty());
    EXPECT_EQ (joinPackets (*emergency), getImage());
    EXPECT_EQ (emergency->getPortName(), "Port A");
    EXPECT_EQ (emergency->getName(), "Emergency");
    // The interval is the same for the 300-byte pattern below, so it does not depend on the image
    // size. Over the 573 gaps of a full transfer it adds up to about 148 seconds.
    EXPECT_EQ (emergency->getPacketIntervalMs(), 259);

    const auto command = BuiltInFirmware::createUpdateModeCommand();
    const FirmwareUpdate::Ptr normal = new FirmwareUpdate (command, createPattern (300), 256, "Port B", "Normal");
    EXPECT_EQ (normal->getUpdateModeCommand(), command);
    EXPECT_EQ (joinPackets (*normal), toVector (createPattern (300)));
    EXPECT_EQ (normal->getPortName(), "Port B");
    EXPECT_EQ (normal->getName(), "Normal");
    EXPECT_EQ (normal->getPacketIntervalMs(), 259);
}

TEST (FirmwareUpdate, NoPacketOfABuiltInUpdateIsShortEnoughToGoAsAShortMessage)
{
    // Windows' output sends a message of three bytes or fewer through midiOutShortMsg, which
    // takes only channel and system messages: a slice of data bytes that short would be lost.
    for (const FirmwareUpdate::Ptr update : { new FirmwareUpdate (256, "Port", "Emergency"),
                                              new FirmwareUpdate (BuiltInFirmware::createUpdateModeCommand(),
                                                                  BuiltInFirmware::getImage(), 256, "Port", "Normal") })
    {
        SCOPED_TRACE (update->getName());
        const auto command = update->getUpdateModeCommand();
        // An emergency update has no command to send, so an empty one passes.
        EXPECT_TRUE (command.isEmpty() || command.size() > 3);

        // The smallest packet today is the last, with 89 bytes. An image whose size leaves a
        // remainder of 1 to 3 when divided by 256 would fail here.
        for (int i = 0; i < update->getNumPackets(); ++i)
            EXPECT_GT (update->getPacket (i).size(), 3) << "packet " << i;
    }
}
