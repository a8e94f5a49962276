#include "platform/linux/SysexStreamEncoder.h"

namespace
{
    constexpr juce::uint8 sysexStart = 0xf0;
    constexpr juce::uint8 sysexEnd = 0xf7;
    constexpr juce::uint8 firstRealtime = 0xf8;

    snd_midi_event_t* createEncoder (size_t bufferSize)
    {
        snd_midi_event_t* encoder = nullptr;
        snd_midi_event_new (bufferSize, &encoder);
        return encoder;
    }
}

SysexStreamEncoder::SysexStreamEncoder (size_t bufferSize)
    : encoder (createEncoder (bufferSize))
{
    // Priming the buffer with a sent F0 needs room for at least one more byte.
    jassert (bufferSize >= 2);
    jassert (encoder != nullptr);
    heldBytes.reserve (bufferSize);
}

void SysexStreamEncoder::encode (const juce::uint8* data, size_t numBytes, const Sink& sink)
{
    if (encoder == nullptr)
        return;

    for (size_t i = 0; i < numBytes; ++i)
        encodeByte (data[i], sink);

    if (insideSysex && ! heldBytes.empty())
    {
        releaseHeldBytes (sink);
        continueSysexInNextSend();
    }
}

void SysexStreamEncoder::encodeByte (juce::uint8 byte, const Sink& sink)
{
    const auto isRealtime = byte >= firstRealtime;
    const auto isStatus = byte >= 0x80;

    // Any status but F7 ends an unfinished SysEx. alsa-lib would drop the bytes it holds: they
    // leave first, as they would on a cable.
    if (insideSysex && isStatus && ! isRealtime && byte != sysexEnd)
    {
        releaseHeldBytes (sink);
        restart();
    }

    if (byte == sysexStart)
        insideSysex = true;

    if (insideSysex && ! isRealtime)
        heldBytes.push_back (byte);

    snd_seq_event_t event;
    snd_seq_ev_clear (&event);

    if (snd_midi_event_encode_byte (encoder.get(), byte, &event) > 0 && event.type != SND_SEQ_EVENT_NONE)
    {
        if (event.type == SND_SEQ_EVENT_SYSEX)
        {
            skipSentF0 (event);
            heldBytes.clear();
        }

        sink (event);
    }

    // alsa-lib resets itself after F7.
    if (byte == sysexEnd)
        insideSysex = false;
}

void SysexStreamEncoder::skipSentF0 (snd_seq_event_t& event)
{
    if (! bufferStartsWithSentF0)
        return;

    event.data.ext.ptr = static_cast<juce::uint8*> (event.data.ext.ptr) + 1;
    --event.data.ext.len;
    bufferStartsWithSentF0 = false;
}

void SysexStreamEncoder::releaseHeldBytes (const Sink& sink)
{
    if (heldBytes.empty())
        return;

    snd_seq_event_t event;
    snd_seq_ev_clear (&event);
    snd_seq_ev_set_sysex (&event, (unsigned int) heldBytes.size(), heldBytes.data());
    sink (event);
    heldBytes.clear();
}

void SysexStreamEncoder::continueSysexInNextSend()
{
    // alsa-lib has no way to hand out what it holds, nor to enter a SysEx without an F0: the
    // held bytes left as our own event, and a fresh F0 puts the encoder back inside the
    // message. That F0 is cut from the next event, since the receiver already has one.
    restart();

    snd_seq_event_t unused;
    snd_seq_ev_clear (&unused);
    snd_midi_event_encode_byte (encoder.get(), sysexStart, &unused);

    insideSysex = true;
    bufferStartsWithSentF0 = true;
}

void SysexStreamEncoder::restart()
{
    snd_midi_event_reset_encode (encoder.get());
    heldBytes.clear();
    insideSysex = false;
    bufferStartsWithSentF0 = false;
}
