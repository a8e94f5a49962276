/*
 * Gives standard output and error a place in the parent process's console when they have none.
 */
#include "app/ParentConsole.h"

#include <windows.h>

#include <cstdio>

namespace ParentConsole
{
    static bool hasPlace (DWORD stream)
    {
        const auto handle = GetStdHandle (stream);
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }

    void attach()
    {
        // Both are asked before attaching, which may itself set the standard handles.
        const auto outputHasPlace = hasPlace (STD_OUTPUT_HANDLE);
        const auto errorHasPlace = hasPlace (STD_ERROR_HANDLE);

        if ((outputHasPlace && errorHasPlace) || ! AttachConsole (ATTACH_PARENT_PROCESS))
            return;

        // A stream already redirected, say to a file, stays there.
        if (! outputHasPlace)
            std::freopen ("CONOUT$", "w", stdout);

        if (! errorHasPlace)
            std::freopen ("CONOUT$", "w", stderr);
    }
}
