#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace MessageLoop
{
    /** Runs the message loop on this (the message) thread for a moment, so that everything
        already posted is delivered.
    */
    inline void dispatchPending()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    /** Runs the message loop until the condition holds or the deadline passes; returns the
        condition's last value.
    */
    inline bool runUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return condition();

            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }

        return true;
    }
}
