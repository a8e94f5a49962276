/*
 * Holds a power assertion against idle sleep from hold() to release(); isHeld tells whether
 * assertion is an ID that has to be given back.
 */
#include "engine/MacKeepAwake.h"

#if JUCE_MAC
 #include <iostream>

MacKeepAwake::~MacKeepAwake()
{
    release();
}

void MacKeepAwake::hold()
{
    if (isHeld)
        return;

    const auto name = CFStringCreateWithCString (kCFAllocatorDefault, KeepAwake::why, kCFStringEncodingUTF8);
    const auto result = IOPMAssertionCreateWithName (kIOPMAssertionTypePreventUserIdleSystemSleep,
                                                     kIOPMAssertionLevelOn, name, &assertion);

    // The create call made us the string's owner, but it returns null on failure, and CFRelease
    // must not be given null.
    if (name != nullptr)
        CFRelease (name);

    isHeld = result == kIOReturnSuccess;

    if (! isHeld)
        std::cerr << KeepAwake::who << ": the computer is not kept awake during the update: "
                  << "IOPMAssertionCreateWithName returned " << result << std::endl;
}

void MacKeepAwake::release()
{
    if (! isHeld)
        return;

    IOPMAssertionRelease (assertion);
    assertion = kIOPMNullAssertionID;
    isHeld = false;
}
#endif
