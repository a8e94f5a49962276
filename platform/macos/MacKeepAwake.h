#pragma once

#include "engine/KeepAwake.h"

#include <juce_core/juce_core.h>

#include <IOKit/pwr_mgt/IOPMLib.h>

/** macOS: a power assertion of IOKit that prevents idle system sleep, named with the reason
    that Activity Monitor and `pmset -g assertions` show, released at the end of the run.
*/
class MacKeepAwake : public KeepAwake
{
public:
    MacKeepAwake() = default;
    ~MacKeepAwake() override;

    void hold() override;
    void release() override;

private:
    // kIOPMNullAssertionID while none is held.
    IOPMAssertionID assertion = kIOPMNullAssertionID;

    JUCE_DECLARE_NON_COPYABLE (MacKeepAwake)
};
