#include "engine/WindowsKeepAwake.h"

#include <iostream>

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
        std::cerr << KeepAwake::who << ": the computer is not kept awake during the update: "
                  << "SetThreadExecutionState failed" << std::endl;
}

void WindowsKeepAwake::release()
{
    if (! isHeld)
        return;

    SetThreadExecutionState (ES_CONTINUOUS);
    isHeld = false;
}
