/*
 * Recognises two SysEx messages by their exact length and bytes.
 */
#include "emulator/ControllerMessages.h"

bool ControllerMessages::isIdentityRequest (const juce::uint8* data, int size)
{
    return size == 6 && data[0] == 0xf0 && data[1] == 0x7e && (data[2] == 0x7f || data[2] == 0x00)
        && data[3] == 0x06 && data[4] == 0x01 && data[5] == 0xf7;
}

bool ControllerMessages::isUpdateModeCommand (const juce::uint8* data, int size)
{
    static const juce::uint8 command[] = { 0xf0, 0x00, 0x01, 0x3f, 0x7f, 0x2c, 0x75,
                                           0x48, 0x61, 0x6c, 0x76, 0x6f, 0x72, 0x6e, 0x01,
                                           0xf7 };

    // The length is compared first, so std::equal, which is given no end for data, does not read
    // beyond a shorter message.
    return size == (int) std::size (command) && std::equal (std::begin (command), std::end (command), data);
}
