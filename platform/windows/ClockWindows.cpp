#include "device/Clock.h"

#include <thread>

void Clock::pauseWithin (double)
{
    // Windows sleeps in steps of its timer period, far coarser than the waits of the transfer.
    std::this_thread::yield();
}
