#pragma once

#include "device/FirmwareVersion.h"

#include <juce_core/juce_core.h>

/** The firmware built into the program, and the command that puts the controller into its
    update mode before a normal update.
*/
namespace BuiltInFirmware
{
    /** The embedded image: one SysEx message of 146777 bytes. */
    juce::Array<juce::uint8> getImage();

    /** F0 00 01 3F 7F 2C 75, the eight parameter bytes, F7. */
    juce::Array<juce::uint8> createUpdateModeCommand();

    /** The update-mode command's parameter block, as the controller defines it. */
    extern const juce::uint8 updateModeParameters[8];

    /** What the controller reports once it runs the built-in firmware: its bytes, which tell
        whether an update took, and the number that the program shows.
    */
    constexpr FirmwareVersion versionBytes { 1, 0, 5 };
    constexpr double version = 1.05;
}
