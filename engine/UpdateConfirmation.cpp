#include "engine/UpdateConfirmation.h"

#include "device/BuiltInFirmware.h"

namespace
{
    bool isBuiltInVersion (double version)
    {
        // Both come from the same three bytes' text: any other version differs by 0.001 at least.
        return std::abs (version - BuiltInFirmware::version) < 1.0e-6;
    }
}

UpdateConfirmation::UpdateConfirmation (MidiManager::Ptr manager, ApplicationEngine::Updater& updaterToUse,
                                        ApplicationEngine::State& stateToUse, Clock& clockToUse, PortCounter counter)
    : midiManager (std::move (manager)), updater (updaterToUse), state (stateToUse), clock (clockToUse),
      countControllerPorts (std::move (counter))
{
    midiManager->addListener (this);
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
    returnedVersion = 0.0;
    waitMs = emergencyUpdate ? emergencyReturnWaitMs : returnWaitMs;
    deadlineMs = clock.now() + waitMs;
    setConfirmation (ApplicationEngine::awaitingReturn);
    startTimer (checkIntervalMs);
}

void UpdateConfirmation::runEnded()
{
    stopTimer();
    portName.clear();
    restartSeen = false;
    returnedVersion = 0.0;

    if (state.confirmation != ApplicationEngine::notAwaited)
        setConfirmation (ApplicationEngine::notAwaited);
}

void UpdateConfirmation::portsVanished (const juce::StringArray& deviceNames)
{
    if (portName.isEmpty() || ! deviceNames.contains (portName))
        return;

    // Detection sets the version back to 0.0 on this same news (or, during the run, when the
    // run ends), so a version read from now on was given after the restart.
    restartSeen = true;

    // Restarting now, perhaps late in the wait (the CUE button pressed after a while): it gets
    // the whole of a restart's time from here.
    if (state.confirmation == ApplicationEngine::awaitingReturn)
        deadlineMs = juce::jmax (deadlineMs, clock.now() + returnWaitMs);
}

void UpdateConfirmation::timerCallback()
{
    if (state.confirmation != ApplicationEngine::awaitingReturn)
    {
        stopTimer();
        return;
    }

    const double version = state.firmwareVersion;

    if (restartSeen && version != 0.0)
    {
        returnedVersion = version;
        stopTimer();

        // Detection asks every port of the name and takes the first answer.
        if (countControllerPorts() > 1)
            setConfirmation (ApplicationEngine::severalReturned);
        else
            setConfirmation (isBuiltInVersion (version) ? ApplicationEngine::confirmed
                                                        : ApplicationEngine::returnedWithOtherVersion);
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
    state.confirmation = newConfirmation;
    updater.confirmationUpdater.triggerAsyncUpdate();
}
