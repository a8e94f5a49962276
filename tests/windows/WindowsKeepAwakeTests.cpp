// The computer is kept awake for exactly as long as a run lasts, on Windows: the thread's
// execution state. This file stands in for kernel32's SetThreadExecutionState at link time, as
// WinMmOutputTests.cpp does for winmm's MIDI functions: MinGW's linker takes the import pointer
// defined here in place of kernel32.dll's. The stand-in records every call and the thread that
// made it; the runs go to the emulated controller on a shortened clock.

#include "support/ShortenedClock.h"
#include "support/UpdateRig.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace
{
    struct ExecutionStateCalls
    {
        std::mutex lock;
        std::vector<EXECUTION_STATE> flags;
        std::vector<DWORD> threads;

        void record (EXECUTION_STATE f)
        {
            const std::scoped_lock l (lock);
            flags.push_back (f);
            threads.push_back (GetCurrentThreadId());
        }

        void clear()
        {
            const std::scoped_lock l (lock);
            flags.clear();
            threads.clear();
        }
    };

    ExecutionStateCalls& getCalls()
    {
        static ExecutionStateCalls calls;
        return calls;
    }
}

extern "C"
{
    decltype (&SetThreadExecutionState) __imp_SetThreadExecutionState = [] (EXECUTION_STATE flags) -> EXECUTION_STATE
    {
        getCalls().record (flags);
        return ES_CONTINUOUS;
    };
}

TEST (WindowsKeepAwake, EachRunSetsTheExecutionStateOnceAndClearsItOnceOnTheMessageThread)
{
    const ShortenedClock clock (0.02);
    const std::vector<EXECUTION_STATE> oneRun { ES_CONTINUOUS | ES_SYSTEM_REQUIRED, ES_CONTINUOUS };
    auto& calls = getCalls();

    // The tests before this one in the same process made runs of their own.
    calls.clear();

    {
        UpdateRig rig (clock.controllerOptions(), clock.scale);
        rig.controller.plugIn();
        ASSERT_TRUE (rig.waitForVersion (1.03));
        EXPECT_TRUE (calls.flags.empty()) << "the state is left alone while the updater is idle";

        ASSERT_TRUE (rig.engine->startUpdate());
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.firmwareSlicesSince (0.0).size() >= 20; }, 10000)) << rig.describe();
        EXPECT_EQ (calls.flags, std::vector<EXECUTION_STATE> { ES_CONTINUOUS | ES_SYSTEM_REQUIRED }) << "set as the run begins";

        ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::updateComplete, clock.updateTimeoutMs())) << rig.describe();
        EXPECT_EQ (calls.flags, oneRun) << "cleared as the run completes";

        const auto verdict = rig.controller.getLastVerdict();
        ASSERT_TRUE (verdict.has_value()) << rig.describe();
        EXPECT_TRUE (verdict->isAccepted()) << verdict->reason;
    }

    {
        UpdateRig rig (clock.controllerOptions(), clock.scale);
        rig.controller.powerOnInRecoveryMode();
        rig.engine->setEmergencyMode (true);
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.isHardwareDetected(); }));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (rig.engine->startUpdate());
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.firmwareSlicesSince (start).size() >= 20; }, 5000)) << rig.describe();

        rig.controller.unplug();
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.events.contains ("error 0"); }, 5000)) << rig.describe();

        auto twoRuns = oneRun;
        twoRuns.insert (twoRuns.end(), oneRun.begin(), oneRun.end());
        EXPECT_EQ (calls.flags, twoRuns) << "set again for the emergency update, cleared when its port was lost";
    }

    // The state belongs to the thread that set it: this one, the message thread.
    for (const auto thread : calls.threads)
        EXPECT_EQ (thread, GetCurrentThreadId());
}
