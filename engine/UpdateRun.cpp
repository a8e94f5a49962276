/*
 * Carries one run through its phases and gives back what it took. takeLock() has to succeed before
 * beginTransfer(); end() may come in any phase, and lockHeld and detectionPaused tell it what is
 * still to be let go.
 */
#include "engine/UpdateRun.h"

#include "device/DetectDeviceInfo.h"

UpdateRun::UpdateRun (Holds holdsToUse, bool isEmergencyUpdate)
    : holds (holdsToUse),
      phase (isEmergencyUpdate ? Phase::checkingRecoveryMode : Phase::transferring)
{
}

UpdateRun::~UpdateRun()
{
    end();
}

bool UpdateRun::takeLock()
{
    lockHeld = holds.manager.holdUpdateLock();
    lockProblem = lockHeld ? juce::String() : holds.manager.getUpdateLockProblem();
    return lockHeld;
}

void UpdateRun::beginTransfer()
{
    jassert (lockHeld && ! hasEnded());
    phase = Phase::transferring;
    holds.detection.pauseForUpdate();
    detectionPaused = true;
    holds.keepAwake.hold();
}

void UpdateRun::transferCompleted()
{
    // A completion after the end must not set the phase back, or end() would report a second
    // outcome.
    if (hasEnded())
        return;

    phase = Phase::awaitingReturn;
    holds.keepAwake.release();
    holds.detection.resumeAfterUpdate();
    detectionPaused = false;
}

bool UpdateRun::end()
{
    if (hasEnded())
        return false;

    // Set first, so an end() reached from a call below returns false.
    phase = Phase::ended;
    holds.keepAwake.release();

    if (lockHeld)
        holds.manager.releaseUpdateLock();

    lockHeld = false;

    // Presence and version are current again; a loss of the port during the run is handled now.
    if (detectionPaused)
        holds.detection.resumeAfterUpdate();

    detectionPaused = false;
    return true;
}
