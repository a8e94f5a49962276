#pragma once

#include <juce_core/juce_core.h>

#include <iostream>
#include <memory>

/** Keeps the computer from going to sleep while an update runs: a computer that suspends in the
    middle of one cuts the USB port and leaves the controller with half a firmware.

    From hold() to release() it holds the operating system's lock against idle sleep, and where
    an ordinary user may take it, against a suspend the user asks for. Where the system has no
    such lock or refuses it, the update runs as it would without: the user is told nothing, and
    stderr gets one line. Used on the message thread only; deleting it lets the lock go.
*/
class KeepAwake
{
public:
    virtual ~KeepAwake() = default;

    /** Takes the lock; does nothing while it is held or being asked for. Never waits on the
        system for long.
    */
    virtual void hold() = 0;

    /** Lets the lock go, or stops asking for it; does nothing while none is held. */
    virtual void release() = 0;

    /** The operating system's own lock: each system defines it in its folder of platform/. */
    static std::unique_ptr<KeepAwake> createNative();

    /** How the program names itself and its reason to the system, where the system asks. */
    static constexpr const char* who = "Halvorn Firmware Updater";
    static constexpr const char* why = "Updating the controller's firmware";

protected:
    /** The one line on stderr that says this run goes without the lock, and why. */
    static void reportNotHeld (const juce::String& reason)
    {
        std::cerr << who << ": the computer is not kept awake during the update: " << reason << std::endl;
    }
};
