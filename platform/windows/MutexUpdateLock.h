#pragma once

#include "midi/UpdateLock.h"

/** The computer's update lock on Windows: a named mutex in the global namespace, so that the
    copies of every user and every session meet in it. The system lets a mutex go when the
    thread that owns it ends, so a killed copy leaves nothing locked. A mutex has no shared
    hold: a send owns it for its moment, an update for its whole run. Every user may wait on it
    and release it, and nobody but its creator may change that.

    Owned by the thread that takes it: used on the message thread only.
*/
class MutexUpdateLock final : public UpdateLock
{
public:
    explicit MutexUpdateLock (const juce::String& name = defaultName);
    ~MutexUpdateLock() override;

    bool holdForUpdate() override;
    void releaseUpdate() override;
    bool beginSend() override;
    void endSend() override;
    bool isHeldElsewhere() override;

    static constexpr const char* defaultName = "Global\\HalvornFirmwareUpdater.UpdateLock";

    /** How long holdForUpdate waits at most for the sends of other copies to end. */
    static constexpr int sendsEndWithinMs = 1000;

private:
    bool take (int timeoutMs);

    void* mutex = nullptr;
    bool heldForUpdate = false;
    bool heldForSend = false;

    JUCE_DECLARE_NON_COPYABLE (MutexUpdateLock)
};
