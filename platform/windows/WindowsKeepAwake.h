#pragma once

#include "engine/KeepAwake.h"

#include <juce_core/juce_core.h>

/** Windows: the thread's execution state asks for the system to stay on (ES_SYSTEM_REQUIRED)
    until it is cleared. The state belongs to the thread that set it, so both calls are made on
    the message thread, as every call of the engine is.
*/
class WindowsKeepAwake : public KeepAwake
{
public:
    WindowsKeepAwake() = default;
    ~WindowsKeepAwake() override;

    void hold() override;
    void release() override;

private:
    bool isHeld = false;

    JUCE_DECLARE_NON_COPYABLE (WindowsKeepAwake)
};
