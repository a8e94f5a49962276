#pragma once

// The IOKit power management names that platform/macos/MacKeepAwake.cpp uses, declared from
// Apple's documentation of them, so that the file can be type-checked where there is no macOS
// SDK (tests/macos/typecheck.sh). Only for that check: nothing is built against it.

#include <CoreFoundation/CoreFoundation.h>

extern "C"
{
    typedef int kern_return_t;
    typedef kern_return_t IOReturn;
    #define kIOReturnSuccess 0

    typedef UInt32 IOPMAssertionID;
    #define kIOPMNullAssertionID 0

    typedef UInt32 IOPMAssertionLevel;

    enum
    {
        kIOPMAssertionLevelOff = 0,
        kIOPMAssertionLevelOn = 255
    };

    #define kIOPMAssertionTypePreventUserIdleSystemSleep CFSTR ("PreventUserIdleSystemSleep")

    IOReturn IOPMAssertionCreateWithName (CFStringRef AssertionType, IOPMAssertionLevel AssertionLevel,
                                          CFStringRef AssertionName, IOPMAssertionID* AssertionID);
    IOReturn IOPMAssertionRelease (IOPMAssertionID AssertionID);
}
