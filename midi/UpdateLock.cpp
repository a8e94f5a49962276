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
        bool isHeldElsewhere() override { return false; }
    };
}

std::unique_ptr<UpdateLock> UpdateLock::createUnshared()
{
    return std::make_unique<UnsharedUpdateLock>();
}

void UpdateLock::reportUnusable (const juce::String& reason)
{
    std::cerr << "Halvorn Firmware Updater: a second copy of the updater is not kept from sending during an update: "
              << reason << std::endl;
}
