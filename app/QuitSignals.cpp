#include "app/QuitSignals.h"

QuitSignals::QuitSignals (std::function<void()> callback)
    : onQuitRequested (std::move (callback)), watch (startWatch (*this))
{
}

QuitSignals::~QuitSignals()
{
    watch.reset();
    cancelPendingUpdate();
}

void QuitSignals::requestsArrived (int count)
{
    pendingRequests += count;
    triggerAsyncUpdate();
}

void QuitSignals::handleAsyncUpdate()
{
    // One request a delivery, as if each had come on its own: an answer that asks in a box runs
    // the loop, and the next request then reaches it while it asks.
    if (pendingRequests.load() <= 0)
        return;

    if (--pendingRequests > 0)
        triggerAsyncUpdate();

    onQuitRequested();
}
