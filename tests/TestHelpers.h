#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <thread>

namespace TestHelpers
{
    /** Polls the condition until it holds or the deadline passes, dispatching the message loop
        in between (timers and asynchronous deliveries run) unless told not to.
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
}
