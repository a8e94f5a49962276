/*
 * Waits by rereading now() after each partial sleep, so a sleep that ends early never ends the
 * wait.
 */
#include "device/Clock.h"

void Clock::waitUntil (double timeMs)
{
    for (;;)
    {
        const auto remainingMs = timeMs - now();

        if (remainingMs <= 0.0)
            return;

        pauseWithin (remainingMs);
    }
}

Clock& Clock::getSystemClock()
{
    struct SystemClock final : public Clock
    {
        double now() override { return juce::Time::getMillisecondCounterHiRes(); }
    };

    // Constructed on the first call, then shared.
    static SystemClock clock;
    return clock;
}
