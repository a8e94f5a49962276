/*
 * Decides whether a SysEx message holds a complete firmware image: a fixed header, Intel HEX text
 * and the closing 0xf7. check() tests the message as a whole, then RecordReader parses one record
 * at a time and LayoutCheck follows its addresses through the regions. The first fault ends the
 * check and its verdict carries the reason; an empty verdict means no fault. The data bytes are
 * validated but not kept.
 */
#include "emulator/FirmwareImageCheck.h"

// Includes the SysEx start byte 0xf0, so the HEX text begins at index 7.
const juce::uint8 FirmwareImageCheck::header[7] = { 0xf0, 0x00, 0x01, 0x3f, 0x00, 0x2c, 0x70 };

// In the order the image must fill them, with the end exclusive: the first holds 0xc000 bytes. The
// addresses inside a region must share their upper 16 bits, because takeData() takes those from
// the region's start.
const FirmwareImageCheck::Region FirmwareImageCheck::regions[3] = {
    { 0x08004000, 0x08010000 },
    { 0x08010000, 0x08010b78 },
    { 0x0801f800, 0x0801f840 }
};

namespace
{
    ImageVerdict refuse (ImageFault fault, const juce::String& reason)
    {
        return { fault, reason };
    }

    struct Record
    {
        int count = 0;
        int address = 0;
        int type = 0;
        // A count is one byte, so 255 is the most that read() can store here.
        juce::uint8 data[255] {};
    };

    /** Reads one record after another from the HEX text. */
    class RecordReader
    {
    public:
        RecordReader (const juce::uint8* textToRead, int sizeToRead) : text (textToRead), size (sizeToRead) {}

        bool isAtEnd() const { return position >= size; }

        /** Fills the record, or returns why it can't. */
        ImageVerdict read (Record& record)
        {
            // Needs at least one byte left, which check() makes sure of with isAtEnd().
            if (text[position] != ':')
                return refuse (ImageFault::recordSyntax, "no ':' at " + where());

            ++position;
            // The count, the high and low address bytes, and the type.
            int bytes[4];

            for (auto& b : bytes)
                if (! readByte (b))
                    return refuse (ImageFault::recordSyntax, "bad hex at " + where());

            record.count = bytes[0];
            record.address = (bytes[1] << 8) | bytes[2];
            record.type = bytes[3];
            auto sum = bytes[0] + bytes[1] + bytes[2] + bytes[3];

            for (int i = 0; i < record.count; ++i)
            {
                int b = 0;

                if (! readByte (b))
                    return refuse (ImageFault::recordSyntax, "bad hex at " + where());

                record.data[i] = (juce::uint8) b;
                sum += b;
            }

            int checksum = 0;

            if (! readByte (checksum))
                return refuse (ImageFault::recordSyntax, "bad hex at " + where());

            // All bytes of a record, checksum included, must add up to a multiple of 256: 00 00 00
            // 01 with checksum FF gives 0x100.
            if (((sum + checksum) & 0xff) != 0)
                return refuse (ImageFault::checksum, "bad checksum in record " + juce::String (recordNumber));

            // The length is tested first, so neither index can pass the end. The last record needs
            // its CR LF too.
            if (position + 2 > size || text[position] != '\r' || text[position + 1] != '\n')
                return refuse (ImageFault::recordSyntax, "no CR LF after record " + juce::String (recordNumber));

            position += 2;
            ++recordNumber;
            return {};
        }

        int getRecordNumber() const { return recordNumber; }

    private:
        static int digitValue (juce::uint8 c)
        {
            if (c >= '0' && c <= '9')
                return c - '0';

            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;

            return -1; // lower case included: the loader only reads upper-case hex
        }

        // Moves on by two digits if both are valid: "3F" gives 63. On failure the position stays
        // at the pair, so that where() points to it.
        bool readByte (int& result)
        {
            if (position + 2 > size)
                return false;

            const auto high = digitValue (text[position]);
            const auto low = digitValue (text[position + 1]);

            if (high < 0 || low < 0)
                return false;

            result = (high << 4) | low;
            position += 2;
            return true;
        }

        juce::String where() const { return "record " + juce::String (recordNumber) + ", offset " + juce::String (position); }

        const juce::uint8* const text;
        const int size;
        int position = 0;
        // Counts completed records from 0, so during read() it is the number of the record being
        // read.
        int recordNumber = 0;
    };

    /** Follows the records through the regions: each one opened by its upper address, filled
        by contiguous records of full length (the last may be shorter), then the start address
        and the end-of-file record.
    */
    class LayoutCheck
    {
    public:
        ImageVerdict take (const Record& r, int recordNumber)
        {
            const auto where = " (record " + juce::String (recordNumber) + ")";

            if (seenEnd)
                return refuse (ImageFault::layout, "record after end of file" + where);

            switch (r.type)
            {
                case 0x00: return takeData (r, where);
                case 0x04: return takeUpperAddress (r, where);
                case 0x05: return takeStartAddress (r, where);
                case 0x01: return takeEnd (r, where);
                default:   return refuse (ImageFault::recordType, "record type " + juce::String (r.type) + where);
            }
        }

        // The end-of-file record is enough to ask for: it was taken only after the start address,
        // and that only after the last region was full. A message without any text is refused here
        // too.
        ImageVerdict finish() const
        {
            if (! seenEnd)
                return refuse (ImageFault::layout, "no end-of-file record");

            return {};
        }

    private:
        static constexpr int numRegions = (int) std::size (FirmwareImageCheck::regions);

        const FirmwareImageCheck::Region& current() const { return FirmwareImageCheck::regions[regionIndex]; }
        // Before the first region this is true, which lets the first upper address record in; the
        // test of the index also keeps current() from being called with -1.
        bool isCurrentRegionFull() const { return regionIndex < 0 || nextAddress == current().end; }

        ImageVerdict takeUpperAddress (const Record& r, const juce::String& where)
        {
            if (r.count != 2 || r.address != 0)
                return refuse (ImageFault::layout, "malformed upper address record" + where);

            if (! isCurrentRegionFull())
                return refuse (ImageFault::layout, "region cut short" + where);

            if (regionIndex + 1 >= numRegions)
                return refuse (ImageFault::layout, "data beyond the application regions" + where);

            // Advanced first, so the comparison and the next address below use the region being
            // opened. Bytes 08 01 give 0x0801, which matches a start of 0x08010000.
            ++regionIndex;
            const auto upper = (juce::uint32) ((r.data[0] << 8) | r.data[1]);

            if (upper != (current().start >> 16))
                return refuse (ImageFault::layout, "wrong upper address" + where);

            nextAddress = current().start;
            return {};
        }

        ImageVerdict takeData (const Record& r, const juce::String& where)
        {
            if (regionIndex < 0)
                return refuse (ImageFault::layout, "data before any upper address" + where);

            // A record address of 0x4000 in the first region becomes 0x08004000.
            const auto address = (current().start & 0xffff0000u) | (juce::uint32) r.address;

            // An exact match refuses gaps, overlaps and repeated records alike.
            if (address != nextAddress)
                return refuse (ImageFault::layout, "data not contiguous" + where);

            const auto end = address + (juce::uint32) r.count;

            if (r.count == 0 || end > current().end)
                return refuse (ImageFault::layout, "data outside its region" + where);

            // Another length passes only if the record ends exactly where its region does.
            if (r.count != FirmwareImageCheck::bytesPerRecord && end != current().end)
                return refuse (ImageFault::layout, "short data record inside a region" + where);

            nextAddress = end;
            return {};
        }

        ImageVerdict takeStartAddress (const Record& r, const juce::String& where)
        {
            if (r.count != 4 || r.address != 0)
                return refuse (ImageFault::layout, "malformed start address record" + where);

            // Once this record is taken, only the end-of-file record can follow: the last region
            // is full, there is no further one to open, and a second start address is refused.
            if (regionIndex != numRegions - 1 || ! isCurrentRegionFull() || seenStart)
                return refuse (ImageFault::layout, "start address out of place" + where);

            seenStart = true;
            return {};
        }

        ImageVerdict takeEnd (const Record& r, const juce::String& where)
        {
            if (r.count != 0 || r.address != 0)
                return refuse (ImageFault::layout, "malformed end-of-file record" + where);

            if (! seenStart)
                return refuse (ImageFault::layout, "end of file before the start address" + where);

            seenEnd = true;
            return {};
        }

        // The index is -1 until an upper address record opens the first region. The next address
        // is where the coming data record must begin, and equals the region's end once that is
        // full.
        int regionIndex = -1;
        juce::uint32 nextAddress = 0;
        bool seenStart = false;
        bool seenEnd = false;
    };
}

ImageVerdict FirmwareImageCheck::check (const juce::Array<juce::uint8>& message)
{
    const auto size = message.size();
    const auto headerSize = (int) std::size (header);

    // The shortest message that passes is the 7 header bytes and 0xf7; this also makes the header
    // comparison below stay within the message.
    if (size < headerSize + 1 || message.getFirst() != 0xf0 || message.getLast() != 0xf7)
        return refuse (ImageFault::framing, "not a complete SysEx message");

    // The first and last bytes are left out, as SysEx framing has the high bit set and the data
    // between must not. A high byte is therefore reported before a wrong header.
    for (int i = 1; i < size - 1; ++i)
        if (message[i] >= 0x80)
            return refuse (ImageFault::highDataByte, "byte " + juce::String (i) + " is 0x" + juce::String::toHexString (message[i]));

    if (! std::equal (std::begin (header), std::end (header), message.begin()))
        return refuse (ImageFault::header, "not a firmware message for this controller");

    // Covers the text between the header and 0xf7. The reader points into the message and copies
    // nothing.
    RecordReader reader (message.begin() + headerSize, size - headerSize - 1);
    LayoutCheck layout;
    // Reused for all records, so data beyond the current count may be left from an earlier one.
    Record record;

    while (! reader.isAtEnd())
    {
        // Taken before read(), which moves on to the next number when it succeeds; otherwise a
        // layout fault would name the wrong record.
        const auto number = reader.getRecordNumber();

        if (const auto verdict = reader.read (record); ! verdict.isAccepted())
            return verdict;

        if (const auto verdict = layout.take (record, number); ! verdict.isAccepted())
            return verdict;
    }

    return layout.finish();
}
