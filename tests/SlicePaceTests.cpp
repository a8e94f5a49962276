// The rule that spaces the slices, on its own: times in, a step out, with no timer and no clock.

#include "device/SlicePace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace
{
    using Step = SlicePace::Step;

    constexpr double interval = 259.0;
    constexpr double sinceMs = 1000.0; // the previous send returned here: the slice is due at 1259
    constexpr double dueMs = sinceMs + interval;

    const char* nameOf (Step::Action action)
    {
        switch (action)
        {
            case Step::sendNow:      return "send now";
            case Step::waitThenSend: return "wait, then send";
            case Step::tickAgain:    return "tick again";
        }

        return "?";
    }
}

TEST (SlicePace, ATickIsPutOffWaitsOnTheSpotOrSendsByHowFarItIsFromTheDueTime)
{
    struct Case
    {
        const char* description;
        double tickMs;
        Step::Action expected;
        double expectedSendAtMs;
        int expectedTickAgainInMs;
    };

    const Case cases[] = {
        { "just after the previous send", sinceMs, Step::tickAgain, 0.0, 258 },
        { "early by more than a tick waits", dueMs - 5.5, Step::tickAgain, 0.0, 4 },
        { "just outside the in-tick wait", dueMs - SlicePace::maxWaitInTickMs - 0.001, Step::tickAgain, 0.0, 3 },
        { "just inside the in-tick wait", dueMs - SlicePace::maxWaitInTickMs, Step::waitThenSend, dueMs, 0 },
        { "most of a millisecond early", dueMs - 0.9, Step::waitThenSend, dueMs, 0 },
        { "on time", dueMs, Step::sendNow, 0.0, 0 },
        { "12 ms late, a window repainting", dueMs + 12.0, Step::sendNow, 0.0, 0 },
        { "after a 3 s stall", dueMs + 3000.0, Step::sendNow, 0.0, 0 },
    };

    const SlicePace pace (interval);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        const auto step = pace.atTick (sinceMs, c.tickMs);

        EXPECT_STREQ (nameOf (step.action), nameOf (c.expected));

        if (c.expected == Step::waitThenSend)
        {
            EXPECT_EQ (step.sendAtMs, c.expectedSendAtMs) << "never sooner than the interval";
        }

        if (c.expected == Step::tickAgain)
        {
            EXPECT_EQ (step.tickAgainInMs, c.expectedTickAgainInMs) << "a millisecond short of the whole milliseconds left";
        }
    }
}

TEST (SlicePace, ATimerArmedByThePaceComesInsideTheInTickWaitWithAMillisecondToSpare)
{
    // The timer counts whole milliseconds and may end its count up to a millisecond early by a
    // finer clock. Wherever it was armed from, its tick must find the slice not yet due by at
    // least a millisecond (room for the message thread's dispatch), and no further off than a
    // tick waits on the spot: so it is neither put off again nor late by design.
    const SlicePace pace (interval);

    for (auto leftMs = SlicePace::maxWaitInTickMs + 0.01; leftMs <= interval; leftMs += 0.37)
    {
        const auto armedAtMs = dueMs - leftMs;
        const auto period = pace.timerPeriodMs (sinceMs, armedAtMs);

        for (const auto earlyMs : { 0.0, 0.5, 1.0 })
        {
            const auto tickMs = armedAtMs + period - earlyMs;
            const auto step = pace.atTick (sinceMs, tickMs);
            SCOPED_TRACE ("armed " + std::to_string (leftMs) + " ms before the slice, fired " + std::to_string (earlyMs) + " ms early");

            ASSERT_STREQ (nameOf (step.action), nameOf (Step::waitThenSend));
            EXPECT_GE (step.sendAtMs - tickMs, 1.0);
            EXPECT_LE (step.sendAtMs - tickMs, SlicePace::maxWaitInTickMs);
        }
    }
}

TEST (SlicePace, TickPatternsKeepTheIntervalCarryLatenessAndAfterAStallSendOneSliceAtOnce)
{
    /** When each tick comes against the moment its timer's count ran out: negative when the
        whole-millisecond count ended early by a finer clock, positive when it was delivered late.
        Ticks that the message loop held queued come at once after the late one (extraTicks).
    */
    struct Case
    {
        const char* description;
        std::function<double (int tick)> lateByMs;
        int extraTicksAfter = -1; // the tick after which a queued tick comes straight away
        double sendTakesMs = 0.0;
        double expectedTotalLateMs = 0.0; // how far the last slice is behind 19 intervals after the first
    };

    const Case cases[] = {
        { "on time", [] (int) { return 0.0; } },
        { "every tick most of a millisecond early", [] (int) { return -0.9; } },
        { "early and late by turns, under a millisecond", [] (int k) { return k % 2 == 0 ? -0.9 : 0.4; } },
        // The timer comes a millisecond before the slice is due: 12 ms late, the tick is 11 ms
        // past it.
        { "one tick 12 ms late: carried, never made up", [] (int k) { return k == 6 ? 12.0 : 0.0; }, -1, 0.0, 11.0 },
        { "a 3 s stall, then the queued tick at once", [] (int k) { return k == 8 ? 3000.0 : 0.0; }, 8, 0.0, 2999.0 },
        { "every send takes 6 ms to return", [] (int) { return 0.0; }, -1, 6.0, 19 * 6.0 },
    };

    const SlicePace pace (interval);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);

        auto since = sinceMs;
        auto tickMs = sinceMs;
        auto period = pace.timerPeriodMs (since, tickMs);
        std::vector<double> sends;
        int slicesInAStall = 0;

        for (int tick = 0; sends.size() < 20 && tick < 100; ++tick)
        {
            tickMs += period + c.lateByMs (tick);

            for (int queued = 0; queued < (tick == c.extraTicksAfter ? 2 : 1); ++queued)
            {
                const auto step = pace.atTick (since, tickMs);

                if (queued > 0 && step.action != Step::tickAgain)
                    ++slicesInAStall;

                if (step.action == Step::tickAgain)
                {
                    period = step.tickAgainInMs;
                    continue;
                }

                const auto sentMs = step.action == Step::waitThenSend ? step.sendAtMs : tickMs;
                EXPECT_LE (sentMs - tickMs, SlicePace::maxWaitInTickMs);
                sends.push_back (sentMs);
                since = sentMs + c.sendTakesMs;
                period = pace.timerPeriodMs (since, tickMs);
            }
        }

        ASSERT_EQ (sends.size(), 20u);
        EXPECT_EQ (slicesInAStall, 0) << "one slice after the stall, not the ones that fell due in it";

        for (size_t k = 1; k < sends.size(); ++k)
            EXPECT_GE (sends[k] - (sends[k - 1] + c.sendTakesMs), interval) << "slice " << k << " came too soon";

        EXPECT_NEAR (sends.back() - sends.front(), 19 * interval + c.expectedTotalLateMs, 1.0e-9)
            << "lateness carried, never made up";
    }
}
