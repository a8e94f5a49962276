/*
 * Keeps at most one power assertion, whose ID doubles as the record of whether it is held, so
 * repeated calls to hold() or release() do nothing more.
 */
#include "platform/macos/MacKeepAwake.h"

MacKeepAwake::~MacKeepAwake()
{
    release();
}

void MacKeepAwake::hold()
{
    // A second assertion would overwrite the first one's ID, which could then no longer be
    // released.
    if (assertion != kIOPMNullAssertionID)
        return;

    const auto name = CFStringCreateWithCString (kCFAllocatorDefault, KeepAwake::why, kCFStringEncodingUTF8);
    const auto result = IOPMAssertionCreateWithName (kIOPMAssertionTypePreventUserIdleSystemSleep,
                                                     kIOPMAssertionLevelOn, name, &assertion);

    if (name != nullptr)
        CFRelease (name);

    if (result != kIOReturnSuccess)
    {
        // Back to the null ID, so that release() has nothing to give back and a later hold() tries
        // again.
        assertion = kIOPMNullAssertionID;
        reportNotHeld ("IOPMAssertionCreateWithName returned " + juce::String (result));
    }
}

void MacKeepAwake::release()
{
    if (assertion == kIOPMNullAssertionID)
        return;

    IOPMAssertionRelease (assertion);
    assertion = kIOPMNullAssertionID;
}

// Chosen by the build: this folder is compiled only on macOS.
std::unique_ptr<KeepAwake> KeepAwake::createNative()
{
    return std::make_unique<MacKeepAwake>();
}
