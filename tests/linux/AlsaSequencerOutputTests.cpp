/*
 * Checks that a SysEx message sent in pieces leaves as ALSA sequencer events with its bytes
 * unchanged, each piece during its own send. Test messages are cut up, fed to one
 * SysexStreamEncoder that keeps its state between sends, and the events it hands out are decoded
 * back into bytes for comparison. AlsaSequencerOutput is then driven with a write function of the
 * test's own, which can refuse events, to see what it reports. The remaining tests cover port
 * identifiers and the native MIDI system.
 */
#include "device/BuiltInFirmware.h"
#include "platform/linux/AlsaSequencerOutput.h"
#include "platform/linux/LinuxMidiSystem.h"

#include <gtest/gtest.h>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    constexpr size_t sliceSize = 256;
    constexpr size_t headerSize = 7;
    // A colon, 42 hex digits, CR and LF.
    constexpr size_t recordSize = 45;

    const Bytes identityRequest { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };
    const Bytes noteOn { 0x90, 0x3c, 0x64 };

    Bytes toBytes (const juce::Array<juce::uint8>& array)
    {
        return { array.begin(), array.end() };
    }

    /** The real image's shape: header, 146769 bytes of hex records with CR LF, F7. */
    Bytes makeFullSizeImage()
    {
        constexpr size_t textSize = 146769;

        // These are the headerSize bytes; with 146769 bytes of text and the closing F7 they make
        // 146777.
        Bytes image { 0xf0, 0x00, 0x01, 0x3f, 0x00, 0x2c, 0x70 };
        size_t written = 0;

        for (size_t record = 0; written < textSize; ++record)
        {
            // The last line takes all that is left once less than two records remain, so it has 45
            // to 89 bytes and never a stump too short for its colon and CR LF. Here 3260 lines of
            // 45 bytes leave 69 for the last.
            const auto remaining = textSize - written;
            const auto lineSize = remaining < 2 * recordSize ? remaining : recordSize;

            image.push_back (':');

            // The digits shift by 7 from one record to the next (record 0 starts with 1, record 1
            // with 8), so neighbouring records differ and a swapped or repeated one shows.
            for (size_t i = 1; i < lineSize - 2; ++i)
                image.push_back ((juce::uint8) "0123456789ABCDEF"[(record * 7 + i) % 16]);

            image.push_back ('\r');
            image.push_back ('\n');
            written += lineSize;
        }

        image.push_back (0xf7);
        return image;
    }

    // The size is tested first, because front(), back() and the range between them need two bytes.
    // F0 F7 alone passes; any byte from 0x80 up in between fails.
    bool isOneSysexMessage (const Bytes& message)
    {
        return message.size() >= 2 && message.front() == 0xf0 && message.back() == 0xf7
            && std::all_of (message.begin() + 1, message.end() - 1, [] (auto byte) { return byte < 0x80; });
    }

    // Boundaries are offsets in ascending order, none past the end. N of them give N + 1 pieces,
    // and the pieces joined give the message again.
    std::vector<Bytes> cut (const Bytes& message, const std::vector<size_t>& boundaries)
    {
        std::vector<Bytes> pieces;
        size_t start = 0;

        for (const auto end : boundaries)
        {
            pieces.emplace_back (message.begin() + (long) start, message.begin() + (long) end);
            start = end;
        }

        pieces.emplace_back (message.begin() + (long) start, message.end());
        return pieces;
    }

    std::vector<Bytes> cutIntoSlices (const Bytes& message)
    {
        std::vector<size_t> boundaries;

        // The end itself is no boundary, or a message of exactly 512 bytes would get an empty
        // third slice.
        for (auto end = sliceSize; end < message.size(); end += sliceSize)
            boundaries.push_back (end);

        return cut (message, boundaries);
    }

    /** Reads events back into bytes with alsa-lib's own decoder, as a receiving port would. */
    class EventRecorder
    {
    public:
        EventRecorder()
        {
            snd_midi_event_t* newDecoder = nullptr;
            // The 16 bytes are for encoding; decoding writes to the buffer that record() passes.
            snd_midi_event_new (16, &newDecoder);
            decoder.reset (newDecoder);
            // Turns running status off, so that each decoded event starts with its own status byte
            // and can be compared with the bytes sent.
            snd_midi_event_no_status (decoder.get(), 1);
        }

        void record (const snd_seq_event_t& event)
        {
            Bytes bytes (1 << 16);
            // The decoder returns a negative error for an event it cannot turn into bytes. That is
            // kept as an empty entry, so the event still counts and the comparison fails.
            const auto size = snd_midi_event_decode (decoder.get(), bytes.data(), (long) bytes.size(), &event);
            bytes.resize ((size_t) juce::jmax (0L, size));
            events.push_back (bytes);
        }

        /** The events recorded during each send. */
        std::vector<std::vector<Bytes>> recordSends (SysexStreamEncoder& encoder, const std::vector<Bytes>& sends)
        {
            std::vector<std::vector<Bytes>> eventsPerSend;

            for (const auto& send : sends)
            {
                // Cleared for each send, so entry i holds just what left during send i. The
                // encoder is not renewed: a slice in the middle of a SysEx depends on the ones
                // before it.
                events.clear();
                encoder.encode (send.data(), send.size(), [this] (snd_seq_event_t& event) { record (event); });
                eventsPerSend.push_back (events);
            }

            return eventsPerSend;
        }

        // Public, because the output tests clear and read it around their own sends.
        std::vector<Bytes> events;

    private:
        struct DecoderDeleter
        {
            void operator() (snd_midi_event_t* decoderToFree) const { snd_midi_event_free (decoderToFree); }
        };

        std::unique_ptr<snd_midi_event_t, DecoderDeleter> decoder;
    };

    Bytes join (const std::vector<Bytes>& pieces)
    {
        Bytes joined;

        for (const auto& piece : pieces)
            joined.insert (joined.end(), piece.begin(), piece.end());

        return joined;
    }

    // Drops the division into sends but keeps that into events, where join() drops the division it
    // is given.
    std::vector<Bytes> flatten (const std::vector<std::vector<Bytes>>& eventsPerSend)
    {
        std::vector<Bytes> events;

        for (const auto& sendEvents : eventsPerSend)
            events.insert (events.end(), sendEvents.begin(), sendEvents.end());

        return events;
    }

    /** Every send leaves whole during its own call, as one event when the buffer can hold it. */
    testing::AssertionResult leavesSendBySend (const std::vector<Bytes>& sends, size_t bufferSize)
    {
        SysexStreamEncoder encoder (bufferSize);
        const auto eventsPerSend = EventRecorder().recordSends (encoder, sends);

        for (size_t i = 0; i < sends.size(); ++i)
        {
            if (join (eventsPerSend[i]) != sends[i])
                return testing::AssertionFailure() << "send " << i << " of " << sends.size() << " left altered";

            // A send of up to one byte less than the buffer has to be a single event: with a
            // buffer of 100, that is 99 bytes. Longer sends may be split, and only their bytes are
            // compared.
            if (sends[i].size() <= bufferSize - 1 && eventsPerSend[i].size() != 1)
                return testing::AssertionFailure() << "send " << i << " left as " << eventsPerSend[i].size() << " events";
        }

        return testing::AssertionSuccess();
    }

    // 100 is smaller than a slice, so full slices have to be split; 4096 holds many slices, so
    // nothing may wait there for the buffer to fill.
    const size_t bufferSizes[] = { SysexStreamEncoder::defaultBufferSize, 100, 4096 };
}

TEST (SysexStreamEncoder, ImageSentInSlicesLeavesSliceBySlice)
{
    const auto builtIn = toBytes (BuiltInFirmware::getImage());
    ASSERT_TRUE (isOneSysexMessage (builtIn));

    const auto fullSize = makeFullSizeImage();
    ASSERT_EQ (fullSize.size(), 146777u);
    ASSERT_TRUE (isOneSysexMessage (fullSize));
    // 573 slices of 256 bytes are 146688 bytes, which leaves 89 for the last.
    ASSERT_EQ (cutIntoSlices (fullSize).size(), 574u);

    for (const auto& image : { builtIn, fullSize })
    {
        for (const auto bufferSize : bufferSizes)
        {
            SCOPED_TRACE (testing::Message() << image.size() << " bytes, buffer " << bufferSize);
            const auto slices = cutIntoSlices (image);

            EXPECT_TRUE (leavesSendBySend (slices, bufferSize));

            // A new encoder, so the image starts from a fresh state; this pass checks the image as
            // a whole.
            SysexStreamEncoder encoder (bufferSize);
            const auto events = flatten (EventRecorder().recordSends (encoder, slices));
            EXPECT_EQ (join (events), image);

            if (bufferSize >= sliceSize)
            {
                EXPECT_EQ (events.size(), slices.size()) << "one event per slice";
            }
        }
    }
}

TEST (SysexStreamEncoder, SliceBoundaryAnywhereInHeaderOrRecordIsHarmless)
{
    // Header, two records and F7 are 7 + 90 + 1 = 98 bytes. The boundary runs from 1, which leaves
    // F0 alone, to 97, which leaves F7 alone.
    const auto image = makeFullSizeImage();
    Bytes message (image.begin(), image.begin() + headerSize + 2 * recordSize);
    message.push_back (0xf7);

    for (const auto bufferSize : { SysexStreamEncoder::defaultBufferSize, size_t { 16 } })
        for (size_t boundary = 1; boundary < message.size(); ++boundary)
            EXPECT_TRUE (leavesSendBySend (cut (message, { boundary }), bufferSize))
                << "boundary " << boundary << ", buffer " << bufferSize;
}

TEST (SysexStreamEncoder, MessagesLeaveWithExactlyTheirBytes)
{
    const auto updateModeCommand = toBytes (BuiltInFirmware::createUpdateModeCommand());

    // The expected events show that nothing is added or held back: an unfinished SysEx gets no F7
    // when another message follows. A status byte within a send starts a new event, so one send
    // can give two.
    const struct
    {
        const char* name;
        std::vector<Bytes> sends;
        std::vector<Bytes> expectedEvents;
    } cases[] = {
        { "identity request", { identityRequest }, { identityRequest } },
        { "update-mode command", { updateModeCommand }, { updateModeCommand } },
        { "note-on", { noteOn }, { noteOn } },
        { "after a finished SysEx", { { 0xf0, 0x01 }, { 0x02, 0xf7 }, identityRequest },
                                    { { 0xf0, 0x01 }, { 0x02, 0xf7 }, identityRequest } },
        { "new SysEx while one is unfinished", { { 0xf0, 0x01, 0x02 }, identityRequest },
                                               { { 0xf0, 0x01, 0x02 }, identityRequest } },
        { "note-on while a SysEx is unfinished", { { 0xf0, 0x01, 0x02 }, noteOn },
                                                 { { 0xf0, 0x01, 0x02 }, noteOn } },
        { "note-on ending a SysEx within a send", { { 0xf0, 0x01, 0x02, 0x90, 0x3c, 0x64 } },
                                                  { { 0xf0, 0x01, 0x02 }, noteOn } },
        { "lone F7 ending a SysEx", { { 0xf0, 0x01 }, { 0xf7 } },
                                    { { 0xf0, 0x01 }, { 0xf7 } } },
    };

    for (const auto& c : cases)
    {
        SysexStreamEncoder encoder;
        EXPECT_EQ (flatten (EventRecorder().recordSends (encoder, c.sends)), c.expectedEvents) << c.name;
    }
}

// The framework's Linux output resets alsa-lib's encoder after each message, which is what
// our encoder exists to avoid.
TEST (SysexStreamEncoder, ResettingAfterEachSliceLosesTheImage)
{
    const auto image = makeFullSizeImage();

    snd_midi_event_t* encoder = nullptr;
    ASSERT_GE (snd_midi_event_new (4096, &encoder), 0);

    size_t bytesSent = 0;

    for (const auto& slice : cutIntoSlices (image))
    {
        for (const auto byte : slice)
        {
            snd_seq_event_t event;
            snd_seq_ev_clear (&event);

            // A positive result means that the event is complete. The type is checked before the
            // length is read, as only variable-length events use data.ext.
            if (snd_midi_event_encode_byte (encoder, byte, &event) > 0 && event.type == SND_SEQ_EVENT_SYSEX)
                bytesSent += event.data.ext.len;
        }

        // The first slice neither fills the 4096 bytes nor reaches F7, so the reset discards it,
        // and the next slice starts with data bytes that belong to no message.
        snd_midi_event_reset_encode (encoder);
    }

    snd_midi_event_free (encoder);
    EXPECT_LT (bytesSent, image.size());
}

TEST (AlsaSequencerOutput, FailedWriteLosesOnlyItsOwnSendAndIsReported)
{
    const auto slices = cutIntoSlices (makeFullSizeImage());
    constexpr size_t failingSlice = 100;

    EventRecorder recorder;
    auto writeFails = false;

    // The writer sees writeFails by reference, so the loop below decides for each slice. A refused
    // event is not recorded.
    AlsaSequencerOutput output ([&] (snd_seq_event_t& event)
    {
        if (! writeFails)
            recorder.record (event);

        return ! writeFails;
    });

    for (size_t i = 0; i < slices.size(); ++i)
    {
        recorder.events.clear();
        writeFails = i == failingSlice;
        const auto taken = output.sendMessageNow (juce::MidiMessage (slices[i].data(), (int) slices[i].size()));

        EXPECT_EQ (taken, i != failingSlice) << "slice " << i;
        // Slices after the refused one start in the middle of the SysEx and must still leave
        // whole, so a failed write may not disturb the encoder's state.
        EXPECT_EQ (join (recorder.events), i == failingSlice ? Bytes() : slices[i]) << "slice " << i;
    }

    recorder.events.clear();
    EXPECT_TRUE (output.sendMessageNow (juce::MidiMessage (identityRequest.data(), (int) identityRequest.size())));
    EXPECT_EQ (recorder.events, std::vector<Bytes> { identityRequest });
}

TEST (AlsaSequencerOutput, AMessageWithOneRefusedEventOfSeveralIsNotSent)
{
    // Longer than the encoder's buffer: it leaves as two events, and only the second is refused.
    Bytes sysex { 0xf0 };
    // The size includes F0, so the message is F0, 399 data bytes and F7: 401 bytes.
    sysex.resize (400, 0x11);
    sysex.push_back (0xf7);

    auto writes = 0;
    AlsaSequencerOutput output ([&] (snd_seq_event_t&) { return ++writes == 1; });

    EXPECT_FALSE (output.sendMessageNow (juce::MidiMessage (sysex.data(), (int) sysex.size())));
    EXPECT_EQ (writes, 2);
}

TEST (AlsaSequencerOutput, ParsesOnlyTheFrameworksIdentifiers)
{
    const struct
    {
        const char* identifier;
        int client;
        int port;
    } valid[] = { { "20-0", 20, 0 }, { "128-1", 128, 1 }, { "255-255", 255, 255 } };

    for (const auto& v : valid)
    {
        const auto address = AlsaSequencerOutput::parseIdentifier (v.identifier);
        ASSERT_TRUE (address.has_value()) << v.identifier;
        EXPECT_EQ (address->client, v.client) << v.identifier;
        EXPECT_EQ (address->port, v.port) << v.identifier;
    }

    // Both numbers are required, with a single dash and nothing else around them, and neither may
    // exceed 255, as ALSA keeps each in one byte.
    for (const auto* invalid : { "", "20", "20-", "-0", "a-0", "20:0", "20-0-1", "256-0", "20-256", " 20-0" })
    {
        EXPECT_FALSE (AlsaSequencerOutput::parseIdentifier (invalid).has_value()) << invalid;
        EXPECT_EQ (AlsaSequencerOutput::open (invalid), nullptr) << invalid;
    }
}

TEST (LinuxMidiSystem, IsTheNativeSystem)
{
    EXPECT_NE (dynamic_cast<LinuxMidiSystem*> (MidiSystem::createNative().get()), nullptr);
}

TEST (LinuxMidiSystem, ListingPortsPrintsNothing)
{
    LinuxMidiSystem system;

    // alsa-lib reports errors on stderr by default. The lists themselves are not judged, so the
    // test holds with or without a sequencer.
    testing::internal::CaptureStderr();
    system.getInputs();
    system.getOutputs();
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
}
