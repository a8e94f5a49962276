/*
 * Checks how MIDI 1.0 bytes become Universal MIDI Packet words, first in the packer alone and then
 * through the output that hands the words on. The messages of a whole update go in order through
 * one packer or one output, because a SysEx left open by one send is continued by the next.
 * UmpDecoder turns the words back into bytes for comparison, and since it tracks the open SysEx as
 * well, one decoder has to see a stream from its beginning. A round trip would not notice a
 * different but equally valid packing, so a table also fixes the exact words for short messages,
 * interrupted SysEx and refusals.
 */
#include "device/BuiltInFirmware.h"
#include "device/FirmwareUpdate.h"
#include "platform/macos/UmpOutput.h"
#include "platform/macos/UmpStreamPacker.h"

#include <gtest/gtest.h>

namespace
{
    using Bytes = std::vector<std::uint8_t>;
    using Words = UmpStreamPacker::Words;

    // The expected counts rest on this size: 146777 image bytes make 573 slices of 256 and a last
    // one of 89, so 574 in all.
    constexpr int sliceSize = 256;

    // F0 and F7 are not carried as data in a SysEx7 packet, which leaves four data bytes: few
    // enough for a single packet.
    const Bytes identityRequest { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };

    Bytes toBytes (const juce::Array<juce::uint8>& array)
    {
        return { array.begin(), array.end() };
    }

    /** Reads Universal MIDI Packets back into MIDI 1.0 bytes the way a receiver would, and
        refuses what a receiver could not take: another group than 0, a SysEx7 status that does
        not fit the SysEx open so far, more than 6 bytes in a packet, a status or a stray bit
        where a data byte or padding belongs, half a packet.
    */
    class UmpDecoder
    {
    public:
        // The values are the status field in bits 20 to 23 of a SysEx7 packet's first word. end
        // has to stay the highest, since decodeSysexPacket refuses what lies above it.
        enum SysexStatus
        {
            complete = 0,
            start = 1,
            continuing = 2,
            end = 3
        };

        // numBytes leaves out F0 and F7, so it can be 0: an F7 that arrives alone becomes the End
        // packet 0x30300000, 0.
        struct SysexPacket
        {
            int status;
            int numBytes;
        };

        // Appends to bytes without clearing it, and carries the open SysEx over to the next call,
        // so a message may be spread over several calls. On failure, what was decoded before the
        // bad packet stays in bytes.
        testing::AssertionResult decode (const Words& words, Bytes& bytes)
        {
            for (size_t i = 0; i < words.size();)
            {
                const auto word = words[i];
                const auto messageType = word >> 28;

                // The group sits in bits 24 to 27, right below the message type: 0x20903c64 has
                // type 2 and group 0.
                if (((word >> 24) & 0xf) != 0)
                    return testing::AssertionFailure() << "group " << ((word >> 24) & 0xf) << " at word " << i;

                if (messageType == 0x1 || messageType == 0x2)
                {
                    auto result = decodeShortMessage (word, messageType, bytes);

                    if (! result)
                        return result << " at word " << i;

                    i += 1;
                }
                else if (messageType == 0x3)
                {
                    // Has to come before words[i + 1] is read, or a list ending in a first half
                    // would be read past its end.
                    if (i + 1 >= words.size())
                        return testing::AssertionFailure() << "half a SysEx7 packet at word " << i;

                    auto result = decodeSysexPacket (word, words[i + 1], bytes);

                    if (! result)
                        return result << " at word " << i;

                    i += 2;
                }
                else
                {
                    return testing::AssertionFailure() << "message type " << messageType << " at word " << i;
                }
            }

            return testing::AssertionSuccess();
        }

        bool isSysexOpen() const { return sysexOpen; }

        std::vector<SysexPacket> sysexPackets;

    private:
        // Static because a short message neither looks at nor changes sysexOpen: a real-time
        // message may come between two packets of a SysEx without ending it.
        static testing::AssertionResult decodeShortMessage (std::uint32_t word, std::uint32_t messageType, Bytes& bytes)
        {
            const auto status = (std::uint8_t) (word >> 16);
            const auto isChannelVoice = status >= 0x80 && status < 0xf0;

            // Channel voice statuses belong in type 2 and system statuses in type 1. A status
            // below 0x80 in type 1 gets past the comparison, with false on both sides, so it needs
            // the second test.
            if (isChannelVoice != (messageType == 0x2) || status < 0x80)
                return testing::AssertionFailure() << "status " << (int) status << " in message type " << messageType;

            // Counts the status byte too. Program change (0xc) and channel pressure (0xd) have one
            // data byte, the other channel voice messages two.
            size_t length = 1;

            if (isChannelVoice)
                length = (status >> 4) == 0xc || (status >> 4) == 0xd ? 2 : 3;
            else if (status == 0xf1 || status == 0xf3)
                length = 2;
            else if (status == 0xf2)
                length = 3;

            const std::uint8_t data[] = { (std::uint8_t) (word >> 8), (std::uint8_t) word };
            bytes.push_back (status);

            // Both data positions are looked at even for shorter messages, so that unused ones are
            // proved zero. For 0x20c50700 the length is 2: 0x07 is appended, and the last byte has
            // to be 0.
            for (size_t k = 0; k < 2; ++k)
            {
                if (k + 1 < length)
                {
                    if (data[k] >= 0x80)
                        return testing::AssertionFailure() << "data byte " << (int) data[k];

                    bytes.push_back (data[k]);
                }
                else if (data[k] != 0)
                {
                    return testing::AssertionFailure() << "padding " << (int) data[k];
                }
            }

            return testing::AssertionSuccess();
        }

        // Rebuilds the F0 and F7 that the packet only implies by its status. For example
        // 0x30310700, 0 has status 3 and one byte, so it appends 07 f7 and closes the SysEx.
        testing::AssertionResult decodeSysexPacket (std::uint32_t first, std::uint32_t second, Bytes& bytes)
        {
            const auto status = (int) ((first >> 20) & 0xf);
            const auto numBytes = (int) ((first >> 16) & 0xf);

            // Comes first because numBytes bounds the loops over the six bytes of data, while the
            // four-bit field could hold up to 15.
            if (numBytes > 6)
                return testing::AssertionFailure() << numBytes << " bytes in a SysEx7 packet";

            const bool opens = status == complete || status == start;
            const bool closes = status == complete || status == end;

            // One comparison covers both mistakes: Complete or Start while a SysEx is open, and
            // Continue or End while none is.
            if (status > end || opens == sysexOpen)
                return testing::AssertionFailure() << "SysEx7 status " << status << (sysexOpen ? " inside" : " outside")
                                                   << " a SysEx";

            const std::uint8_t data[] = { (std::uint8_t) (first >> 8), (std::uint8_t) first,
                                          (std::uint8_t) (second >> 24), (std::uint8_t) (second >> 16),
                                          (std::uint8_t) (second >> 8), (std::uint8_t) second };

            for (int k = numBytes; k < 6; ++k)
                if (data[k] != 0)
                    return testing::AssertionFailure() << "padding " << (int) data[k];

            if (opens)
                bytes.push_back (0xf0);

            for (int k = 0; k < numBytes; ++k)
            {
                if (data[k] >= 0x80)
                    return testing::AssertionFailure() << "data byte " << (int) data[k];

                bytes.push_back (data[k]);
            }

            if (closes)
                bytes.push_back (0xf7);

            // Changed only once the whole packet has passed, so a refused packet leaves the state
            // as it was.
            sysexOpen = ! closes;
            sysexPackets.push_back ({ status, numBytes });
            return testing::AssertionSuccess();
        }

        bool sysexOpen = false;
    };

    /** What the program sends in a normal update: the identity request that found the
        controller, the update-mode command, and the image in slices.
    */
    std::vector<Bytes> createUpdateSends()
    {
        const FirmwareUpdate update (BuiltInFirmware::createUpdateModeCommand(), BuiltInFirmware::getImage(),
                                     sliceSize, "port", "update");

        // The order matters to the callers: the slice test takes the first two sends as the
        // request and the command, and everything from index 2 on as the image.
        std::vector<Bytes> sends { identityRequest, toBytes (update.getUpdateModeCommand()) };

        for (int i = 0; i < update.getNumPackets(); ++i)
            sends.push_back (toBytes (update.getPacket (i)));

        return sends;
    }

    // Takes the bytes with an explicit length, so that a slice from the middle of a SysEx, with
    // neither F0 nor F7, can be sent as a message of its own.
    juce::MidiMessage toMessage (const Bytes& bytes)
    {
        return juce::MidiMessage (bytes.data(), (int) bytes.size(), 0.0);
    }
}

TEST (UmpStreamPacker, EverySliceOfTheBuiltInImageDecodesToItself)
{
    const auto image = toBytes (BuiltInFirmware::getImage());
    // The slice and packet counts further down are worked out from this length, so an image of
    // another size stops the test here.
    ASSERT_EQ (image.size(), 146777u);

    const auto sends = createUpdateSends();
    ASSERT_EQ (sends.size(), 2u + 574u);

    UmpStreamPacker packer;
    UmpDecoder decoder;
    Bytes imageReceived;

    for (size_t i = 0; i < sends.size(); ++i)
    {
        SCOPED_TRACE (testing::Message() << "send " << i << " of " << sends.size());

        Words words;
        ASSERT_TRUE (packer.pack (sends[i].data(), sends[i].size(), words));

        // The decoder's packet list grows over all sends; this marks where the packets of the
        // current one begin.
        const auto packetsBefore = decoder.sysexPackets.size();
        Bytes received;
        ASSERT_TRUE (decoder.decode (words, received));
        EXPECT_EQ (received, sends[i]);

        // Only the packet that ends a send may be short: a slice is flushed at its end, not before.
        const std::vector<UmpDecoder::SysexPacket> packets (decoder.sysexPackets.begin() + (std::ptrdiff_t) packetsBefore,
                                                            decoder.sysexPackets.end());
        ASSERT_FALSE (packets.empty());

        for (size_t k = 0; k + 1 < packets.size(); ++k)
            EXPECT_EQ (packets[k].numBytes, 6) << "packet " << k;

        if (i >= 2)
            imageReceived.insert (imageReceived.end(), received.begin(), received.end());
    }

    EXPECT_EQ (imageReceived, image);
    EXPECT_FALSE (packer.isInsideSysex());
    EXPECT_FALSE (decoder.isSysexOpen());

    // The identity request fits one packet; the command and the image each run Start,
    // Continue..., End.
    const auto& packets = decoder.sysexPackets;
    ASSERT_GE (packets.size(), 4u);
    EXPECT_EQ (packets[0].status, UmpDecoder::complete);

    // 0 also means "not found yet", which is unambiguous because a found start is at least 2. The
    // first End after the identity request closes the command, so the image begins right behind
    // it.
    size_t imageStart = 0;

    for (size_t k = 1; k < packets.size() && imageStart == 0; ++k)
        if (packets[k].status == UmpDecoder::end)
            imageStart = k + 1;

    // If the End found were the very last packet, imageStart would equal the size and the next
    // line would read past the end.
    ASSERT_LT (imageStart, packets.size());
    EXPECT_EQ (packets[imageStart].status, UmpDecoder::start);
    EXPECT_EQ (packets.back().status, UmpDecoder::end);

    for (size_t k = imageStart + 1; k + 1 < packets.size(); ++k)
        ASSERT_EQ (packets[k].status, UmpDecoder::continuing) << "packet " << k;

    // 255 data bytes after F0 in the first slice, 256 in each of 572 more, 88 before F7 in the
    // last: 43 + 572 * 43 + 15 packets.
    EXPECT_EQ (packets.size() - imageStart, 43u + 572u * 43u + 15u);
}

TEST (UmpStreamPacker, SendsBecomeExactlyTheseWords)
{
    // words holds only what this send adds, not the stream so far; it is empty for a refused send
    // and for one that is taken but has nothing to carry yet.
    struct Send
    {
        Bytes bytes;
        bool taken;
        Words words;
    };

    // Reading the words: 0x30300000, 0 is an End without data, which closes an interrupted SysEx,
    // and 0x30010200, 0 is a Complete packet with the one byte 02. In the refused slice 2, 0x80, 3
    // the leading 2 must not linger: the retry 2, 3, F7 gives 0x30320203, an End with two bytes,
    // not three.
    const struct
    {
        const char* name;
        std::vector<Send> sends;
    } cases[] = {
        { "complete short SysEx: the identity request",
          { { identityRequest, true, { 0x30047e7f, 0x06010000 } } } },
        { "six data bytes fit one Complete packet",
          { { { 0xf0, 1, 2, 3, 4, 5, 6, 0xf7 }, true, { 0x30060102, 0x03040506 } } } },
        { "seven data bytes: Start and End",
          { { { 0xf0, 1, 2, 3, 4, 5, 6, 7, 0xf7 }, true, { 0x30160102, 0x03040506, 0x30310700, 0 } } } },
        { "slices whose data are multiples of 6, then a last slice of one byte",
          { { { 0xf0, 1, 2, 3, 4, 5, 6 }, true, { 0x30160102, 0x03040506 } },
            { { 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18 }, true, { 0x30260708, 0x090a0b0c, 0x30260d0e, 0x0f101112 } },
            { { 0xf7 }, true, { 0x30300000, 0 } } } },
        { "slices that end in short packets",
          { { { 0xf0, 1, 2, 3 }, true, { 0x30130102, 0x03000000 } },
            { { 4, 5 }, true, { 0x30220405, 0 } },
            { { 6, 0xf7 }, true, { 0x30310600, 0 } } } },
        { "a lone F0 sends nothing; the next slice begins the message",
          { { { 0xf0 }, true, {} },
            { { 1, 2, 0xf7 }, true, { 0x30020102, 0 } } } },
        { "channel voice messages",
          { { { 0x90, 0x3c, 0x64 }, true, { 0x20903c64 } },
            { { 0xc5, 0x07 }, true, { 0x20c50700 } },
            { { 0xd0, 0x7f }, true, { 0x20d07f00 } },
            { { 0xef, 0x00, 0x40 }, true, { 0x20ef0040 } } } },
        { "system messages",
          { { { 0xf8 }, true, { 0x10f80000 } },
            { { 0xf2, 0x10, 0x20 }, true, { 0x10f21020 } } } },
        { "a byte of 0x80 or more inside a slice: refused, and the SysEx goes on as before",
          { { { 0xf0, 1 }, true, { 0x30110100, 0 } },
            { { 2, 0x80, 3 }, false, {} },
            { { 2, 3, 0xf7 }, true, { 0x30320203, 0 } } } },
        { "a real-time byte inside a slice: refused",
          { { { 0xf0, 1 }, true, { 0x30110100, 0 } },
            { { 2, 0xf8, 3 }, false, {} } } },
        { "a status inside a whole SysEx: refused, and nothing is left open",
          { { { 0xf0, 1, 2, 3, 4, 5, 6, 7, 0x90, 0xf7 }, false, {} },
            { { 0x90, 0x3c, 0x64 }, true, { 0x20903c64 } } } },
        { "a real-time message between slices leaves the SysEx open",
          { { { 0xf0, 1 }, true, { 0x30110100, 0 } },
            { { 0xfe }, true, { 0x10fe0000 } },
            { { 2, 0xf7 }, true, { 0x30310200, 0 } } } },
        { "a new SysEx while one is open closes it first",
          { { { 0xf0, 1 }, true, { 0x30110100, 0 } },
            { { 0xf0, 2, 0xf7 }, true, { 0x30300000, 0, 0x30010200, 0 } } } },
        { "a note-on while a SysEx is open closes it first",
          { { { 0xf0, 1 }, true, { 0x30110100, 0 } },
            { { 0x90, 0x3c, 0x64 }, true, { 0x30300000, 0, 0x20903c64 } } } },
        { "refused: a slice or an F7 with no SysEx open",
          { { { 1, 2 }, false, {} },
            { { 0xf7 }, false, {} } } },
        { "refused: short messages of the wrong length or undefined, bytes after F7",
          { { { 0x90, 0x3c }, false, {} },
            { { 0x90, 0x3c, 0x64, 0x00 }, false, {} },
            { { 0xc0, 0x01, 0x02 }, false, {} },
            { { 0x90, 0x3c, 0x80 }, false, {} },
            { { 0xf4 }, false, {} },
            { { 0xf0, 1, 0xf7, 2 }, false, {} } } },
    };

    for (const auto& c : cases)
    {
        // A new packer for each case, so that a SysEx one case leaves open cannot leak into the
        // next, while the sends within a case share their state.
        UmpStreamPacker packer;

        for (size_t i = 0; i < c.sends.size(); ++i)
        {
            const auto& send = c.sends[i];
            // Starts with a word already in the list, so that a pack that cleared or overwrote its
            // output would show up.
            Words words { 0xdeadbeef };

            EXPECT_EQ (packer.pack (send.bytes.data(), send.bytes.size(), words), send.taken) << c.name << ", send " << i;

            Words expected { 0xdeadbeef };
            expected.insert (expected.end(), send.words.begin(), send.words.end());
            EXPECT_EQ (words, expected) << c.name << ", send " << i << ": words are appended, none when refused";
        }
    }
}

TEST (UmpStreamPacker, PacketSizesFollowTheMessageType)
{
    // Sizes are in 32-bit words and go by the top four bits: one for types 1 and 2, two for 3 and
    // 4, four for 5.
    EXPECT_EQ (UmpStreamPacker::getPacketSize (0x10f80000), 1u);
    EXPECT_EQ (UmpStreamPacker::getPacketSize (0x20903c64), 1u);
    EXPECT_EQ (UmpStreamPacker::getPacketSize (0x30160102), 2u);
    EXPECT_EQ (UmpStreamPacker::getPacketSize (0x40903c00), 2u);
    EXPECT_EQ (UmpStreamPacker::getPacketSize (0x50000000), 4u);
}

TEST (UmpOutput, HandsOnEachMessageOnceAndWholeAndReportsRefusals)
{
    std::vector<Words> handedOn;
    auto systemTakes = true;

    // Stands in for the system: it records what it is handed and answers with systemTakes, which
    // the test switches to act out a system that refuses.
    UmpOutput output ([&] (const Words& words)
    {
        handedOn.push_back (words);
        return systemTakes;
    });

    const auto sends = createUpdateSends();
    UmpDecoder decoder;
    // Declared outside the loop because decode appends: after the last send it holds the whole
    // stream.
    Bytes received;

    for (size_t i = 0; i < sends.size(); ++i)
    {
        ASSERT_TRUE (output.sendMessageNow (toMessage (sends[i]))) << "send " << i;
        ASSERT_EQ (handedOn.size(), i + 1) << "one event list per message";
        ASSERT_TRUE (decoder.decode (handedOn.back(), received)) << "send " << i;
    }

    Bytes sent;

    for (const auto& send : sends)
        sent.insert (sent.end(), send.begin(), send.end());

    EXPECT_EQ (received, sent);

    handedOn.clear();
    const Bytes sliceWithAStatus { 0xf0, 0x01, 0x02, 0xf8, 0x03 };
    EXPECT_FALSE (output.sendMessageNow (toMessage (sliceWithAStatus)));
    EXPECT_TRUE (handedOn.empty()) << "a refused message goes nowhere";

    // Unlike the refused slice, this message does reach the callback, once; false then comes from
    // the callback's answer.
    systemTakes = false;
    EXPECT_FALSE (output.sendMessageNow (toMessage (identityRequest))) << "the system did not take it";
    EXPECT_EQ (handedOn.size(), 1u);

    handedOn.clear();
    systemTakes = true;
    // A lone F0 counts as sent although no words go out. It is remembered until data arrive, so
    // the following bytes become one Complete packet with three data bytes, not an End.
    EXPECT_TRUE (output.sendMessageNow (toMessage ({ 0xf0 })));
    EXPECT_TRUE (handedOn.empty()) << "nothing to carry yet";
    EXPECT_TRUE (output.sendMessageNow (toMessage ({ 0x01, 0x02, 0x03, 0xf7 })));
    const std::vector<Words> expected { { 0x30030102, 0x03000000 } };
    EXPECT_EQ (handedOn, expected);
}
