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
    setConfirmation (ApplicationEngine::awaitingReturn);
    startTimer (checkIntervalMs);
}

void UpdateConfirmation::runEnded()
{
    stopTimer();
    portName.clear();
    restartSeen = false;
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
    // the whole of a restart's time from here.
    if (state.confirmation == ApplicationEngine::awaitingReturn)
        deadlineMs = juce::jmax (deadlineMs, clock.now() + normalReturnWaitMs);
}

void UpdateConfirmation::timerCallback()
{
    if (state.confirmation != ApplicationEngine::awaitingReturn)
    {
        stopTimer();
        return;
    }

    // The count first: the bytes that go with it, or newer ones, are read after it.
    const auto readSinceRestart = state.numVersionsRead != numVersionsReadAtRestart;
    const FirmwareVersion version = state.firmwareVersionBytes;

    if (restartSeen && readSinceRestart && version.known)
    {
        returnedVersion = version;
        stopTimer();

        // Detection asks every port of the name and takes the first answer.
        if (countControllerPorts() > 1)
            setConfirmation (ApplicationEngine::severalReturned);
        else
            setConfirmation (version.isBuiltIn() ? ApplicationEngine::confirmed : ApplicationEngine::returnedWithOtherVersion);
        return;
    }

    if (clock.now() >= deadlineMs)
    {
        stopTimer();
        setConfirmation (ApplicationEngine::didNotReturn);
    }
}

void UpdateConfirmation::setConfirmation (int newConfirmation)
{
    // The wait has ended with an outcome, whichever, and with it the run: other copies may
    // send to their controllers again.
    if (newConfirmation == ApplicationEngine::confirmed || newConfirmation == ApplicationEngine::returnedWithOtherVersion
        || newConfirmation == ApplicationEngine::didNotReturn || newConfirmation == ApplicationEngine::severalReturned)
        midiManager->releaseUpdateLock();

    state.confirmation = newConfirmation;
    updater.confirmationUpdater.triggerAsyncUpdate();
}
