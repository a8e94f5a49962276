#include "engine/UpdateConfirmation.h"

UpdateConfirmation::UpdateConfirmation (MidiManager::Ptr manager, ApplicationEngine::Updater& updaterToUse,
                                        ApplicationEngine::State& stateToUse, Clock& clockToUse, PortCounter counter,
                                        double timeScale)
    : midiManager (std::move (manager)), updater (updaterToUse), state (stateToUse), clock (clockToUse),
      countControllerPorts (std::move (counter)), normalReturnWaitMs (scaleReturnWait (timeScale))
{
    midiManager->addListener (this);
}

int UpdateConfirmation::scaleReturnWait (double timeScale)
{
    return juce::jmax (leastReturnWaitMs, juce::roundToInt (returnWaitMs * timeScale / 1000.0) * 1000);
}

UpdateConfirmation::~UpdateConfirmation()
{
    stopTimer();
    midiManager->removeListener (this);
}

void UpdateConfirmation::runStarted (const juce::String& portNameToWatch, bool isEmergencyUpdate)
{
    runEnded();
    portName = portNameToWatch;
    emergencyUpdate = isEmergencyUpdate;
}

void UpdateConfirmation::sliceSent()
{
    restartSeen = false;
}

void UpdateConfirmation::runCompleted()
{
    returnedVersion = {};
    waitMs = emergencyUpdate ? emergencyReturnWaitMs : normalReturnWaitMs;
    deadlineMs = clock.now() + waitMs;
    latestDeadlineMs = clock.now() + getLongestWaitMs();
    severalSeen = countControllerPorts() > 1;
    setConfirmation (ApplicationEngine::awaitingReturn);
    startTimer (checkIntervalMs);
}

void UpdateConfirmation::runEnded()
{
    stopTimer();
    portName.clear();
    restartSeen = false;
    severalSeen = false;
    watchingLate = false;
    returnedVersion = {};

    if (state.confirmation != ApplicationEngine::notAwaited)
        setConfirmation (ApplicationEngine::notAwaited);
}

void UpdateConfirmation::portsVanished (const juce::StringArray& deviceNames)
{
    if (portName.isEmpty() || ! deviceNames.contains (portName))
        return;

    // Only a reply read from now on was given after the restart. Detection forgets the version
    // only when the output goes, which may be reported a poll after the input: until then, the
    // version it holds may be one read before the restart.
    restartSeen = true;
    numVersionsReadAtRestart = state.numVersionsRead;

    // Restarting now, perhaps late in the wait (the CUE button pressed after a while): it gets
    // the whole of a restart's time from here, but never past the wait's last moment.
    if (state.confirmation == ApplicationEngine::awaitingReturn)
        deadlineMs = juce::jmin (latestDeadlineMs, juce::jmax (deadlineMs, clock.now() + normalReturnWaitMs));
}

void UpdateConfirmation::timerCallback()
{
    if (watchingLate)
    {
        watchLate();
        return;
    }

    if (state.confirmation != ApplicationEngine::awaitingReturn)
    {
        stopTimer();
        return;
    }

    // Detection asks every port of the name and takes the first answer.
    severalSeen = severalSeen || countControllerPorts() > 1;

    // The count first: the bytes that go with it, or newer ones, are read after it.
    const auto readSinceRestart = state.numVersionsRead != numVersionsReadAtRestart;
    const FirmwareVersion version = state.firmwareVersionBytes;

    if (restartSeen && readSinceRestart && version.known)
    {
        returnedVersion = version;

        if (severalSeen)
            setConfirmation (ApplicationEngine::severalReturned);
        else
            setConfirmation (version.isBuiltIn() ? ApplicationEngine::confirmed : ApplicationEngine::returnedWithOtherVersion);
        return;
    }

    if (clock.now() >= deadlineMs)
        setConfirmation (ApplicationEngine::didNotReturn);
}

void UpdateConfirmation::watchLate()
{
    // The count first, as in the wait: only a reply read after the judgement is news.
    if (state.numVersionsRead == numVersionsReadAtJudgement)
        return;

    const FirmwareVersion version = state.firmwareVersionBytes;

    if (! (restartSeen && version.known))
        return;

    watchingLate = false;
    stopTimer();

    // Another controller plugged in meanwhile may be the one that answers: then nothing it says
    // confirms the updated one.
    if (version.isBuiltIn() && ! severalSeen && countControllerPorts() == 1)
    {
        returnedVersion = version;
        setConfirmation (ApplicationEngine::confirmed);
    }
}

void UpdateConfirmation::setConfirmation (int newConfirmation)
{
    state.confirmation = newConfirmation;
    updater.confirmationUpdater.triggerAsyncUpdate();

    const auto unconfirmed = newConfirmation == ApplicationEngine::returnedWithOtherVersion
                          || newConfirmation == ApplicationEngine::didNotReturn;
    const auto judged = unconfirmed || newConfirmation == ApplicationEngine::confirmed
                     || newConfirmation == ApplicationEngine::severalReturned;

    if (! judged)
        return;

    // A controller that comes back late (its CUE button pressed after the wait, say), with the
    // built-in version, is still confirmed; it holds nothing meanwhile.
    watchingLate = unconfirmed;
    numVersionsReadAtJudgement = state.numVersionsRead;

    if (! watchingLate)
        stopTimer();

    if (onJudged != nullptr)
        onJudged (newConfirmation);
}
