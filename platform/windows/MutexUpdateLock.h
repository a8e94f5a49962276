#pragma once

#include "midi/UpdateLock.h"

/** The computer's update lock on Windows: named mutexes in the global namespace, so that the
    copies of every user and every session meet in them. The system lets a mutex go when the
    thread that owns it ends, so a killed copy leaves nothing locked. Every user may wait on them
    and release them, and nobody but their creator may change that.

    A mutex has no shared hold, so there are two: an update owns the update mutex for its whole
    run, and a send owns the send mutex for its moment, after it has found the update mutex free.
    Sends of other copies therefore never look like an update, and an update that has taken its
    mutex waits only for a send already under way: one started after it finds the update mutex
    taken and is refused.

    Owned by the thread that takes it: used on the message thread only.
*/
class MutexUpdateLock final : public UpdateLock
{
public:
    explicit MutexUpdateLock (const juce::String& name = defaultName);
    ~MutexUpdateLock() override;

    /** Refused at once while another copy's update holds the lock; otherwise waits at most
        sendsEndWithinMs for a send of another copy that is under way.
    */
    bool holdForUpdate() override;
    void releaseUpdate() override;
    bool beginSend() override;
    void endSend() override;
    bool isHeldElsewhere() override;
    juce::String getProblem() const override { return problem; }

    static constexpr const char* defaultName = "Global\\HalvornFirmwareUpdater.UpdateLock";

    /** How long a send or an update waits at most for another copy's send to end. */
    static constexpr int sendsEndWithinMs = 1000;

private:
    void* openMutex (const juce::String& name);

    void* updateMutex = nullptr;
    void* sendMutex = nullptr;
    bool heldForUpdate = false;
    bool heldForSend = false;
    juce::String problem;

    JUCE_DECLARE_NON_COPYABLE (MutexUpdateLock)
};
