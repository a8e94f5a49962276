#pragma once

#include <juce_core/juce_core.h>

/** One transfer's worth of data: the bytes to send, the command that must precede them (none
    for an emergency update), the port they go to, and their cutting into fixed-size packets.
*/
class FirmwareUpdate : public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FirmwareUpdate>;
    using Bytes = juce::Array<juce::uint8>;

    /** Emergency update: the built-in image, with no update-mode command. */
    FirmwareUpdate (int packetSize, const juce::String& portName, const juce::String& name);

    /** Normal update: the given command, sent before the given image. */
    FirmwareUpdate (const Bytes& updateModeCommand, const Bytes& image, int packetSize,
                    const juce::String& portName, const juce::String& name);

    Bytes getUpdateModeCommand() const { return updateModeCommand; }
    juce::String getPortName() const { return portName; }
    juce::String getName() const { return name; }

    /** The bytes of packet `index`; empty from getNumPackets() on. */
    Bytes getPacket (int index) const;

    int getNumPackets() const { return numPackets; }
    int getPacketIntervalMs() const { return packetIntervalMs; }

    static constexpr int defaultPacketIntervalMs = 259;

private:
    static int countPackets (int imageSize, int packetSize);

    const Bytes image;
    const Bytes updateModeCommand;
    const juce::String name;
    const juce::String portName;
    const int packetSize;
    const int packetIntervalMs = defaultPacketIntervalMs;
    const int numPackets;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareUpdate)
};
