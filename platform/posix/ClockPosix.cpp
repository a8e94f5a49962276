#include "device/Clock.h"

#include <chrono>
#include <thread>

void Clock::pauseWithin (double remainingMs)
{
    // Sleep for all but the last tenth of a millisecond, which the caller spins out.
    if (remainingMs > 0.2)
        std::this_thread::sleep_for (std::chrono::microseconds ((int) ((remainingMs - 0.1) * 1000.0)));
    else
        std::this_thread::yield();
}
