#pragma once

#include <juce_core/juce_core.h>

namespace Wine
{
    /** True when the Windows build runs under Wine, whose ntdll exports a call of its own. */
    inline bool isRunningUnder()
    {
       #if JUCE_WINDOWS
        juce::DynamicLibrary ntdll ("ntdll.dll");
        return ntdll.getFunction ("wine_get_version") != nullptr;
       #else
        return false;
       #endif
    }
}
