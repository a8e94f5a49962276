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

void QuitSignals::handleAsyncUpdate()
{
    onQuitRequested();
}
