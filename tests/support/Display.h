#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Display
{
    /** Real windows need a display (an X server on Linux); components painted into images do not. */
    inline bool isAvailable()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }
}
