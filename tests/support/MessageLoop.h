#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <thread>

namespace MessageLoop
{
    /** Polls the condition until it holds or the deadline passes, running the message loop in
        between (timers and asynchronous deliveries run) unless told not to; returns the
        condition's last value.
    */
    inline bool waitFor (const std::function<bool()>& condition, double timeoutMs = 5000.0, bool dispatchMessages = true)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return condition();

            if (dispatchMessages)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    inline bool runUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        return waitFor (condition, timeoutMs);
    }

    /** Runs the message loop until it reaches its quit message, calling eachMoment between
        its turns; false if the deadline passes first. Bounded by the clock, not by messages: a
        slow loop may dispatch many in a moment.
    */
    inline bool runUntilQuit (double timeoutMs, const std::function<void()>& eachMoment = {})
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        do
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            if (eachMoment != nullptr)
                eachMoment();
        } while (juce::MessageManager::getInstance()->runDispatchLoopUntil (1));

        return true;
    }

    /** Runs the message loop for a moment, so that everything already posted is delivered. */
    inline void dispatchPending()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
}
