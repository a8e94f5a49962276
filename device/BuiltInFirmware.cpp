/*
 * Hands out the embedded image and the update-mode command as fresh arrays, so a caller may change
 * its copy without touching the stored bytes.
 */
#include "device/BuiltInFirmware.h"

#include <BinaryData.h>

#include <iterator>

namespace BuiltInFirmware
{
    // Fixed by the controller's loader; sent exactly as stored.
    const juce::uint8 updateModeParameters[8] = { 0x48, 0x61, 0x6c, 0x76, 0x6f, 0x72, 0x6e, 0x01 };

    juce::Array<juce::uint8> getImage()
    {
        return { reinterpret_cast<const juce::uint8*> (BinaryData::ZR41_v1_0_5_syx), BinaryData::ZR41_v1_0_5_syxSize };
    }

    juce::Array<juce::uint8> createUpdateModeCommand()
    {
        juce::Array<juce::uint8> command { 0xf0, 0x00, 0x01, 0x3f, 0x7f, 0x2c, 0x75 };
        command.addArray (updateModeParameters, (int) std::size (updateModeParameters));
        // Ends the SysEx message: 7 header bytes, 8 parameters and this one make 16.
        command.add (0xf7);
        return command;
    }
}
