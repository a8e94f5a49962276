// The Windows update lock between copies of the program. A mutex belongs to the thread that took
// it, so each other copy here is a thread of its own with a lock of its own, as a process would be.

#include "platform/windows/MutexUpdateLock.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
    /** Another copy that takes the lock for a send or for an update, and keeps it until told. */
    struct OtherCopy
    {
        enum class Hold
        {
            send,
            update
        };

        OtherCopy (const juce::String& name, Hold hold)
            : thread ([this, name, hold]
                      {
                          MutexUpdateLock lock (name);
                          held = hold == Hold::send ? lock.beginSend() : lock.holdForUpdate();
                          taken.signal();
                          letGo.wait (30000);

                          if (hold == Hold::send)
                              lock.endSend();
                          else
                              lock.releaseUpdate(); })
        {
            taken.wait (30000);
        }

        ~OtherCopy()
        {
            letGo.signal();
            thread.join();
        }

        juce::WaitableEvent taken, letGo;
        bool held = false;
        std::thread thread;
    };

    juce::String uniqueName()
    {
        return "Local\\HalvornFirmwareUpdater.Test." + juce::Uuid().toString();
    }
}

// A copy that only sends (an identity request) holds the lock for that moment, shared in effect:
// no other copy may take it for an update meanwhile, but none may believe that an update runs.
TEST (MutexUpdateLock, ASendOfAnotherCopyIsNoUpdateAndDelaysAnUpdateOnlyUntilItEnds)
{
    const auto name = uniqueName();
    MutexUpdateLock here (name);

    {
        OtherCopy sending (name, OtherCopy::Hold::send);
        ASSERT_TRUE (sending.held);
        EXPECT_FALSE (here.isHeldElsewhere()) << "a send is no update";

        // The send ends while the update waits for it.
        std::thread ender ([&]
                           { juce::Thread::sleep (50); sending.letGo.signal(); });
        EXPECT_TRUE (here.holdForUpdate());
        ender.join();
    }

    here.releaseUpdate();
}

// Another copy's update: every send and update here is refused at once, and the lock is free
// again once that copy lets go.
TEST (MutexUpdateLock, AnUpdateOfAnotherCopyRefusesEverySendAndUpdateAtOnce)
{
    const auto name = uniqueName();
    MutexUpdateLock here (name);

    {
        OtherCopy updating (name, OtherCopy::Hold::update);
        ASSERT_TRUE (updating.held);
        EXPECT_TRUE (here.isHeldElsewhere());

        const auto startMs = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (here.holdForUpdate());
        EXPECT_FALSE (here.beginSend());
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - startMs, MutexUpdateLock::sendsEndWithinMs / 2.0)
            << "refused at once, not after a wait";
    }

    EXPECT_FALSE (here.isHeldElsewhere());
    EXPECT_TRUE (here.holdForUpdate());
    here.releaseUpdate();
}
