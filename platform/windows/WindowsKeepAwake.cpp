#include "platform/windows/WindowsKeepAwake.h"

#include <windows.h>

WindowsKeepAwake::~WindowsKeepAwake()
{
    release();
}

void WindowsKeepAwake::hold()
{
    if (isHeld)
        return;

    // Without ES_DISPLAY_REQUIRED the screen may still turn off: only the system must stay on.
    isHeld = SetThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;

    if (! isHeld)
        reportNotHeld ("SetThreadExecutionState failed");
}

void WindowsKeepAwake::release()
{
    if (! isHeld)
        return;

    SetThreadExecutionState (ES_CONTINUOUS);
    isHeld = false;
}

// Chosen by the build: this folder is compiled only on Windows.
std::unique_ptr<KeepAwake> KeepAwake::createNative()
{
    return std::make_unique<WindowsKeepAwake>();
}
