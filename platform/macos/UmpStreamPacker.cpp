/*
 * Packs each send as a trial: pack() works on a copy of the packer and a separate word list, and
 * takes over both only when the whole send was accepted. packMessage() decides by the first byte
 * whether SysEx bytes or a short message follow. Two flags carry an open SysEx from one send to
 * the next, so the slices of a message must pass through the same packer in order.
 */
#include "platform/macos/UmpStreamPacker.h"

namespace
{
    constexpr std::uint8_t sysexStart = 0xf0;
    constexpr std::uint8_t sysexEnd = 0xf7;
    constexpr std::uint8_t firstRealtime = 0xf8;

    constexpr std::uint32_t systemMessageType = 0x1;
    constexpr std::uint32_t channelVoiceMessageType = 0x2;
    constexpr std::uint32_t sysex7MessageType = 0x3;

    bool isDataByte (std::uint8_t byte) { return byte < 0x80; }

    /** The length of a short message from its status byte; 0 for one that has no defined length. */
    std::size_t getShortMessageLength (std::uint8_t status)
    {
        // The mask drops the channel and the bit that tells 0xc0 from 0xd0: 0xd5 gives 0xc0, so
        // length 2, while 0x95 gives 0x80, so length 3.
        if (status < 0xf0)
            return (status & 0xe0) == 0xc0 ? 2 : 3; // program change and channel pressure: one data byte

        switch (status)
        {
            case 0xf1:
            case 0xf3:
                return 2;
            case 0xf2:
                return 3;
            case 0xf6:
            case 0xf8:
            case 0xfa:
            case 0xfb:
            case 0xfc:
            case 0xfe:
            case 0xff:
                return 1;
            default:
                // No send that gets this far is empty, so a length of 0 matches none and
                // packShortMessage() refuses the status.
                return 0;
        }
    }

    void addSysexPacket (UmpStreamPacker::SysexStatus status, const std::uint8_t* bytes, int numBytes,
                         UmpStreamPacker::Words& words)
    {
        std::uint8_t padded[UmpStreamPacker::maxSysexBytesPerPacket] = {};

        for (int i = 0; i < numBytes; ++i)
            padded[i] = bytes[i];

        // A Start packet with the bytes 01 to 06 gives 0x30160102 and then 0x03040506. Bytes
        // beyond numBytes stay zero from the padding.
        words.push_back (sysex7MessageType << 28 | (std::uint32_t) status << 20 | (std::uint32_t) numBytes << 16 | (std::uint32_t) padded[0] << 8 | padded[1]);
        words.push_back ((std::uint32_t) padded[2] << 24 | (std::uint32_t) padded[3] << 16 | (std::uint32_t) padded[4] << 8 | padded[5]);
    }
}

bool UmpStreamPacker::pack (const std::uint8_t* data, std::size_t numBytes, Words& words)
{
    // Packed on a copy, so that a refused send leaves neither words nor a changed state.
    auto packer = *this;
    Words packed;

    // The size is tested first because packMessage() reads data[0] without asking.
    if (numBytes == 0 || ! packer.packMessage (data, numBytes, packed))
        return false;

    *this = packer;
    words.insert (words.end(), packed.begin(), packed.end());
    return true;
}

bool UmpStreamPacker::packMessage (const std::uint8_t* data, std::size_t numBytes, Words& words)
{
    const auto first = data[0];

    if (isDataByte (first) || first == sysexEnd)
        return insideSysex && packSysexBytes (data, numBytes, words);

    // Must return before closeOpenSysex(), which every other status byte that reaches it sets off,
    // a new F0 included.
    if (first >= firstRealtime)
        return packShortMessage (data, numBytes, words);

    closeOpenSysex (words);

    if (first == sysexStart)
    {
        insideSysex = true;
        return packSysexBytes (data + 1, numBytes - 1, words);
    }

    return packShortMessage (data, numBytes, words);
}

// With F0 and eight data bytes in one send and F7 alone in the next, the packets are Start with 6
// bytes, Continue with 2 and End with none.
bool UmpStreamPacker::packSysexBytes (const std::uint8_t* data, std::size_t numBytes, Words& words)
{
    std::uint8_t pending[maxSysexBytesPerPacket];
    int numPending = 0;

    const auto addPacket = [&] (bool endsMessage)
    {
        const auto status = endsMessage ? (sysexPacketSent ? SysexStatus::end : SysexStatus::complete)
                                        : (sysexPacketSent ? SysexStatus::continuing : SysexStatus::start);
        addSysexPacket (status, pending, numPending, words);
        sysexPacketSent = true;
        numPending = 0;
    };

    for (std::size_t i = 0; i < numBytes; ++i)
    {
        const auto byte = data[i];

        if (byte == sysexEnd)
        {
            // Packets added before a refusal may remain in words here; pack() discards them along
            // with its copy.
            if (i != numBytes - 1)
                return false;

            addPacket (true);
            insideSysex = false;
            sysexPacketSent = false;
            return true;
        }

        if (! isDataByte (byte))
            return false;

        // A full packet leaves only once another byte follows: the packet that takes the F7
        // must be the one that says the message ends.
        if (numPending == maxSysexBytesPerPacket)
            addPacket (false);

        pending[numPending++] = byte;
    }

    // After a lone F0 nothing is pending and no packet leaves, so sysexPacketSent stays false and
    // the next slice still begins with Start.
    if (numPending > 0)
        addPacket (false);

    return true;
}

bool UmpStreamPacker::packShortMessage (const std::uint8_t* data, std::size_t numBytes, Words& words)
{
    const auto status = data[0];

    if (getShortMessageLength (status) != numBytes)
        return false;

    for (std::size_t i = 1; i < numBytes; ++i)
        if (! isDataByte (data[i]))
            return false;

    const auto messageType = status < 0xf0 ? channelVoiceMessageType : systemMessageType;
    const std::uint32_t data1 = numBytes > 1 ? data[1] : 0;
    const std::uint32_t data2 = numBytes > 2 ? data[2] : 0;

    // The note-on 90 3c 64 becomes 0x20903c64, and a lone f8 becomes 0x10f80000.
    words.push_back (messageType << 28 | (std::uint32_t) status << 16 | data1 << 8 | data2);
    return true;
}

void UmpStreamPacker::closeOpenSysex (Words& words)
{
    // When only the F0 has come, no Start has left, so there is nothing to end and the message
    // vanishes without a packet.
    if (insideSysex && sysexPacketSent)
        addSysexPacket (SysexStatus::end, nullptr, 0, words);

    insideSysex = false;
    sysexPacketSent = false;
}

std::size_t UmpStreamPacker::getPacketSize (std::uint32_t firstWord)
{
    // Words per packet for each of the sixteen message types.
    static constexpr std::uint8_t sizes[16] = { 1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4 };
    // The shift leaves four bits, so the index stays within 0 to 15: 0x30160102 gives type 3, two
    // words.
    return sizes[firstWord >> 28];
}
