// Writes the firmware image built into the updater: one SysEx message carrying the
// controller's firmware as Intel HEX text. The content is produced from a fixed seed so that
// every run writes the same bytes; the output is committed as resources/ZR41_v1_0_5.syx.
//
// Usage: HalvornFirmwareImageGenerator <output file>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // One contiguous run of flash, with data[0] at address. Both blocks start on a multiple of 16,
    // so no 16-byte record straddles a 64 KiB boundary, which a record's 16-bit address could not
    // express.
    struct Block
    {
        std::uint32_t address;
        Bytes data;
    };

    constexpr std::uint32_t applicationStart = 0x08004000;  // above the controller's loader
    constexpr std::size_t applicationSize = 52088;
    constexpr std::uint32_t settingsStart = 0x0801f800;     // last flash page
    constexpr std::size_t settingsSize = 64;
    constexpr std::uint32_t resetHandler = 0x080041c5;      // Thumb code: bit 0 set
    constexpr std::uint32_t defaultHandler = 0x08004251;
    constexpr std::uint32_t initialStackPointer = 0x20020000;
    constexpr int numVectors = 48;

    constexpr std::size_t bytesPerRecord = 16;
    // Adds up from the layout: 3255 application and 4 settings records of 16 bytes take 45
    // characters each (146655), the last 8-byte application record 29, three upper-address records
    // 51, the entry point 21 and the end record 13. That makes 146769, plus 7 header bytes and the
    // closing F7. Changing a block's size or address, or the record length, can change this total.
    constexpr std::size_t expectedImageSize = 146777;

    // Written out here rather than taken from <random>, so the image never depends on the library.
    class XorShift32
    {
    public:
        // The seed must not be zero: shifts and XORs of zero give zero, so the sequence would
        // never leave it.
        explicit XorShift32 (std::uint32_t seed) : state (seed) {}

        std::uint32_t next()
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        }

    private:
        std::uint32_t state;
    };

    void appendLittleEndian (Bytes& bytes, std::uint32_t value)
    {
        for (auto shift = 0; shift < 32; shift += 8)
            bytes.push_back ((std::uint8_t) (value >> shift));
    }

    Bytes createApplication()
    {
        Bytes bytes;
        bytes.reserve (applicationSize);

        appendLittleEndian (bytes, initialStackPointer);
        appendLittleEndian (bytes, resetHandler);

        // Reserved slots of the core's exception table stay zero.
        for (auto vector = 2; vector < numVectors; ++vector)
        {
            // Slots 0 and 1, the stack pointer and the reset handler, are already written, so the
            // slot number here matches the position in the table.
            const auto reserved = (vector >= 7 && vector <= 10) || vector == 13;
            appendLittleEndian (bytes, reserved ? 0 : defaultHandler);
        }

        XorShift32 random { 0x5a523431 };

        // The table fills the first 192 bytes; the low 16 bits of each random word, low byte
        // first, fill the other 51896. An odd applicationSize would overshoot by one byte, which
        // the resize below trims.
        while (bytes.size() < applicationSize)
        {
            const auto word = random.next();
            bytes.push_back ((std::uint8_t) word);
            bytes.push_back ((std::uint8_t) (word >> 8));
        }

        bytes.resize (applicationSize);
        return bytes;
    }

    Bytes createSettings()
    {
        Bytes bytes { 'T', 'R', 'V', 'K', 0x2c, 1, 0, 5 };
        bytes.resize (settingsSize, 0xff);  // erased flash
        return bytes;
    }

    // Emits one line: byte count, address, type, data and checksum, in hex. The count is a single
    // byte, so data may hold at most 255 bytes.
    void appendRecord (std::string& text, std::uint16_t address, std::uint8_t type, const Bytes& data)
    {
        static const char digits[] = "0123456789ABCDEF";

        Bytes fields { (std::uint8_t) data.size(), (std::uint8_t) (address >> 8), (std::uint8_t) address, type };
        fields.insert (fields.end(), data.begin(), data.end());

        std::uint8_t sum = 0;

        for (const auto byte : fields)
            sum = (std::uint8_t) (sum + byte);

        // The two's complement makes all the bytes of a record add up to zero modulo 256. For
        // upper address 0800 the fields 02 00 00 04 08 00 sum to 0E, so the checksum is F2 and the
        // line reads :020000040800F2.
        fields.push_back ((std::uint8_t) -sum);

        text += ':';

        for (const auto byte : fields)
        {
            text += digits[byte >> 4];
            text += digits[byte & 0x0f];
        }

        text += "\r\n";
    }

    Bytes bigEndian16 (std::uint32_t value)  { return { (std::uint8_t) (value >> 8), (std::uint8_t) value }; }

    Bytes bigEndian32 (std::uint32_t value)
    {
        return { (std::uint8_t) (value >> 24), (std::uint8_t) (value >> 16), (std::uint8_t) (value >> 8), (std::uint8_t) value };
    }

    std::string createIntelHex (const std::vector<Block>& blocks, std::uint32_t entryPoint)
    {
        std::string text;

        for (const auto& block : blocks)
        {
            // Every block restates its upper address, so each one reads on its own.
            auto upper = block.address >> 16;
            appendRecord (text, 0, 0x04, bigEndian16 (upper));

            for (std::size_t offset = 0; offset < block.data.size(); offset += bytesPerRecord)
            {
                const auto address = block.address + (std::uint32_t) offset;

                // The application runs from 0x08004000 to 0x08010B78, so at offset 0xC000 the
                // upper half goes from 0800 to 0801. Without a new type 04 record, the data after
                // it would land back at 0x08000000.
                if ((address >> 16) != upper)
                {
                    upper = address >> 16;
                    appendRecord (text, 0, 0x04, bigEndian16 (upper));
                }

                const auto end = std::min (offset + bytesPerRecord, block.data.size());
                // The cast keeps the low 16 bits; the last type 04 record supplies the rest.
                appendRecord (text, (std::uint16_t) address, 0x00,
                              Bytes (block.data.begin() + (std::ptrdiff_t) offset, block.data.begin() + (std::ptrdiff_t) end));
            }
        }

        appendRecord (text, 0, 0x05, bigEndian32 (entryPoint));
        appendRecord (text, 0, 0x01, {});
        return text;
    }

    // Hex digits, colons and line ends are all below 0x80, so the text can travel in a SysEx
    // message without 7-bit packing.
    Bytes createSysEx (const std::string& text)
    {
        // Manufacturer 00 01 3F, device 00, product 2C, message type 70: firmware data.
        Bytes message { 0xf0, 0x00, 0x01, 0x3f, 0x00, 0x2c, 0x70 };
        message.insert (message.end(), text.begin(), text.end());
        message.push_back (0xf7);
        return message;
    }

    bool isValidSysEx (const Bytes& message)
    {
        // The size test comes first because front() and back() are undefined on an empty vector.
        if (message.size() < 2 || message.front() != 0xf0 || message.back() != 0xf7)
            return false;

        for (auto i = message.begin() + 1; i != message.end() - 1; ++i)
            if (*i >= 0x80)
                return false;

        return true;
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "Usage: " << argv[0] << " <output file>\n";
        return 2;
    }

    const std::vector<Block> blocks { { applicationStart, createApplication() },
                                      { settingsStart, createSettings() } };

    const auto image = createSysEx (createIntelHex (blocks, resetHandler));

    // Checked before the file is opened, since opening truncates it: a wrong image leaves an
    // earlier output untouched.
    if (image.size() != expectedImageSize || ! isValidSysEx (image))
    {
        std::cerr << "Generated image is wrong: " << image.size() << " bytes, expected "
                  << expectedImageSize << " in one SysEx message\n";
        return 1;
    }

    // Binary mode keeps Windows from turning each line's "\r\n" into "\r\r\n".
    std::ofstream file (argv[1], std::ios::binary | std::ios::trunc);
    file.write (reinterpret_cast<const char*> (image.data()), (std::streamsize) image.size());
    // Closing flushes the buffered bytes, so the test below also catches a write that fails only
    // then, as well as a failed open.
    file.close();

    if (! file)
    {
        std::cerr << "Could not write " << argv[1] << "\n";
        return 1;
    }

    return 0;
}
