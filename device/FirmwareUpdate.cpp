/*
 * Holds a firmware image and cuts it into packets of a fixed size, each copied out when asked for;
 * nothing changes after construction.
 */
#include "device/FirmwareUpdate.h"

#include "device/BuiltInFirmware.h"

FirmwareUpdate::FirmwareUpdate (int packetSizeToUse, const juce::String& portNameToUse, const juce::String& nameToUse)
    : FirmwareUpdate ({}, BuiltInFirmware::getImage(), packetSizeToUse, portNameToUse, nameToUse)
{
}

FirmwareUpdate::FirmwareUpdate (const Bytes& command, const Bytes& imageToSend, int packetSizeToUse,
                                const juce::String& portNameToUse, const juce::String& nameToUse)
    : image (imageToSend),
      updateModeCommand (command),
      name (nameToUse),
      portName (portNameToUse),
      packetSize (packetSizeToUse),
      numPackets (countPackets (imageToSend.size(), packetSizeToUse))
{
}

int FirmwareUpdate::countPackets (int imageSize, int size)
{
    jassert (size >= 1);
    return imageSize / size + (imageSize % size != 0 ? 1 : 0);
}

FirmwareUpdate::Bytes FirmwareUpdate::getPacket (int index) const
{
    // Widened before multiplying, so that a large index cannot overflow. With 10 bytes in packets
    // of 4, packet 2 runs from 8 to 10, and packet 3 would start at 12, past the end, so it is
    // empty.
    const auto start = (juce::int64) index * packetSize;
    const auto end = juce::jmin (((juce::int64) index + 1) * packetSize, (juce::int64) image.size());

    if (index < 0 || start >= end)
        return {};

    return Bytes (image.begin() + start, (int) (end - start));
}
