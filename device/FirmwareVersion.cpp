/*
 * Reads a version from an identity reply and writes it as text, which is parsed again for the
 * number.
 */
#include "device/FirmwareVersion.h"

#include "device/BuiltInFirmware.h"

#include <atomic>

static_assert (std::atomic<FirmwareVersion>::is_always_lock_free, "published from the MIDI input thread without a lock");

FirmwareVersion FirmwareVersion::fromIdentityReply (const juce::uint8* reply)
{
    // The reply must hold at least 15 bytes: its length is not passed in.
    return { reply[12], reply[13], reply[14] };
}

juce::String FirmwareVersion::toText() const
{
    if (! known)
        return {};

    return juce::String ((int) major) + "." + juce::String ((int) minorFirstDigit) + juce::String ((int) minorSecondDigit);
}

double FirmwareVersion::toNumber() const
{
    return toText().getDoubleValue();
}

bool FirmwareVersion::isBuiltIn() const
{
    return *this == BuiltInFirmware::versionBytes;
}
