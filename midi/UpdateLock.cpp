/*
 * Supplies a lock that keeps no state and grants each hold and each send at once, and writes the
 * stderr line for a lock that cannot be used.
 */
#include "midi/UpdateLock.h"

#include <iostream>

namespace
{
    class UnsharedUpdateLock final : public UpdateLock
    {
    public:
        bool holdForUpdate() override { return true; }
        void releaseUpdate() override {}
        bool beginSend() override { return true; }
        void endSend() override {}
        // No other copy can see this lock, so none can hold it.
        bool isHeldElsewhere() override { return false; }
    };
}

std::unique_ptr<UpdateLock> UpdateLock::createUnshared()
{
    return std::make_unique<UnsharedUpdateLock>();
}

void UpdateLock::reportUnusable (const juce::String& reason)
{
    std::cerr << "Halvorn Firmware Updater: no update can start, as the lock that keeps other copies of the updater silent during one cannot be used: "
              << reason << std::endl;
}
