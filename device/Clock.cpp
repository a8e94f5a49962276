#include "device/Clock.h"

#include <chrono>
#include <thread>

void Clock::waitUntil (double timeMs)
{
    for (;;)
    {
        const auto remainingMs = timeMs - now();

        if (remainingMs <= 0.0)
            return;

       #if JUCE_WINDOWS
        // Windows sleeps in steps of its timer period, far coarser than this wait.
        std::this_thread::yield();
       #else
        if (remainingMs > 0.2)
            std::this_thread::sleep_for (std::chrono::microseconds ((int) ((remainingMs - 0.1) * 1000.0)));
        else
            std::this_thread::yield();
       #endif
    }
}

Clock& Clock::getSystemClock()
{
    struct SystemClock final : public Clock
    {
        double now() override { return juce::Time::getMillisecondCounterHiRes(); }
    };

    static SystemClock clock;
    return clock;
}
