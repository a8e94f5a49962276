#pragma once

#include <juce_core/juce_core.h>

/** The messages the controller's application firmware recognises, as the controller itself
    reads them: shared by every stand-in that plays the controller, so they answer alike.
*/
struct ControllerMessages
{
    /** The Universal Identity Request to all devices (7F) or to the controller's own ID (00). */
    static bool isIdentityRequest (const juce::uint8* data, int size);

    /** The exact update-mode command, parameter block included: the controller must not take
        the updater's word for what the bytes are.
    */
    static bool isUpdateModeCommand (const juce::uint8* data, int size);
};
