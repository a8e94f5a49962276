#include "device/SlicePace.h"

#include <algorithm>
#include <cmath>

SlicePace::SlicePace (double intervalMsToUse)
    : intervalMs (intervalMsToUse)
{
}

SlicePace::Step SlicePace::atTick (double sinceMs, double tickMs) const
{
    const auto dueMs = sinceMs + intervalMs;

    if (tickMs >= dueMs)
        return { Step::sendNow };

    if (tickMs >= dueMs - maxWaitInTickMs)
        return { Step::waitThenSend, dueMs };

    return { Step::tickAgain, 0.0, timerPeriodMs (sinceMs, tickMs) };
}

int SlicePace::timerPeriodMs (double sinceMs, double tickMs) const
{
    // The message thread's timer counts whole milliseconds, may end its count up to a
    // millisecond early by a finer clock, and its tick reaches the message thread a little after
    // that (later still where the system's timers are coarse). Armed a millisecond short of the
    // whole milliseconds left, it comes a millisecond or two before the slice is due, and that
    // tick waits out the rest: the slice goes within the dispatch's delay of its time, where a
    // timer armed for the whole time left would add its lateness to every interval.
    return std::max (1, (int) std::floor (sinceMs + intervalMs - tickMs) - 1);
}
