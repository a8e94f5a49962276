/*
 * Gathers timed slices into one firmware message and judges it once it is complete. Bytes go from
 * receive() into a buffer that F0 restarts through begin() and F7 closes through finish(), which
 * answers with the first pace or size fault noted on the way, or else with the check of the whole
 * image.
 */
#include "emulator/FirmwareLoader.h"

std::optional<ImageVerdict> FirmwareLoader::receive (const juce::uint8* data, int size, double timeMs)
{
    const auto tooLong = size > settings.maxSliceSize;
    const auto gapMs = timeMs - lastSliceTimeMs;
    auto touchedImage = assembling;
    std::optional<ImageVerdict> verdict;

    // With the default settings the bound is 259.0 - 0.001 = 258.999 ms: a gap of 258.9995 ms
    // passes, one of 258.5 ms is noted.
    if (assembling && tooLong)
        noteFault (ImageFault::sliceTooLong, juce::String (size) + "-byte slice");
    else if (assembling && gapMs < settings.minSliceSpacingMs - clockResolutionMs)
        noteFault (ImageFault::sliceTooSoon, "slice " + juce::String (gapMs, 3) + " ms after the previous one");

    for (int i = 0; i < size; ++i)
    {
        const auto byte = data[i];

        // Like any SysEx receiver, the loader resynchronises on F0 wherever it comes: what it
        // had gathered is dropped and a new message begins. Bytes outside a message are ignored.
        if (byte == 0xf0)
        {
            begin();
            touchedImage = true;

            // begin() has just wiped any fault noted above, so an oversized slice is noted again
            // for the new message.
            if (tooLong)
                noteFault (ImageFault::sliceTooLong, juce::String (size) + "-byte slice");
        }
        else if (! assembling)
        {
            continue;
        }
        else
        {
            buffer.add (byte);
        }

        if (byte == 0xf7)
            if (auto result = finish())
                verdict = result;
    }

    // Stray bytes outside a message leave the time from which the next gap is measured alone.
    if (touchedImage)
        lastSliceTimeMs = timeMs;

    return verdict;
}

void FirmwareLoader::reset()
{
    buffer.clearQuick();
    assembling = false;
    streamFault = {};
}

void FirmwareLoader::begin()
{
    reset();
    buffer.add (0xf0);
    assembling = true;
}

void FirmwareLoader::noteFault (ImageFault fault, const juce::String& reason)
{
    if (streamFault.isAccepted())
        streamFault = { fault, reason };
}

std::optional<ImageVerdict> FirmwareLoader::finish()
{
    assembling = false;

    const auto isUniversal = buffer.size() > 1 && (buffer[1] == 0x7e || buffer[1] == 0x7f);

    if (isUniversal)
    {
        reset();
        return {};
    }

    lastImage.swapWith (buffer);
    // Copied out before reset(), which wipes streamFault.
    const auto verdict = streamFault.isAccepted() ? FirmwareImageCheck::check (lastImage) : streamFault;
    reset();
    return verdict;
}
