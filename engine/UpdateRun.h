#pragma once

#include "engine/ApplicationEngine.h"

/** One update run, from the click that starts it to its outcome, for the controller it started
    with.

    Whatever a run takes is taken here and let go in end(), its one way out, whichever way it
    ends: the update lock (held from the start to the outcome, so no other copy sends between
    two slices or before the controller has come back), keep-awake (while messages go) and
    detection's pause (while the transfer runs). It ends only once: every later end() is
    ignored, so the engine records one outcome (ApplicationEngine::RunOutcome) for it.

    Everything runs on the message thread.
*/
class UpdateRun
{
public:
    enum class Phase
    {
        checkingRecoveryMode, // an emergency run: the controller must stay silent before anything goes
        transferring,         // the update-mode command, the wait for the loader and the slices
        awaitingReturn,       // every slice gone: the lock is held until the controller comes back
        ended
    };

    /** What a run holds while it lasts, owned by the engine. */
    struct Holds
    {
        MidiManager& manager;
        KeepAwake& keepAwake;
        ApplicationEngine::DetectDeviceInfo& detection;
    };

    UpdateRun (Holds holds, bool isEmergencyUpdate);

    /** Lets go of what the run still holds, unless it has ended already. */
    ~UpdateRun();

    /** Takes the update lock for the whole run; false, and the run holds nothing, when another
        copy's update holds it or when it cannot be had at all (getLockProblem says why).
    */
    bool takeLock();

    /** Why the computer's update lock could not be had; empty when another copy holds it. */
    const juce::String& getLockProblem() const { return lockProblem; }

    /** The first message is about to go: detection pauses, and the computer stays awake. */
    void beginTransfer();

    /** Every slice has gone: the computer may sleep again, detection looks for the controller's
        return; the lock stays until the outcome.
    */
    void transferCompleted();

    /** Lets go of everything the run holds. False when the run had ended already: then nothing
        changes, and the caller records no second outcome.
    */
    bool end();

    Phase getPhase() const { return phase; }
    bool hasEnded() const { return phase == Phase::ended; }

private:
    Holds holds;
    Phase phase;
    bool lockHeld = false;
    bool detectionPaused = false;
    juce::String lockProblem;

    JUCE_DECLARE_NON_COPYABLE (UpdateRun)
};
