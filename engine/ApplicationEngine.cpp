#include "engine/ApplicationEngine.h"

#include "device/BuiltInFirmware.h"
#include "device/DetectDeviceInfo.h"
#include "engine/UpdateConfirmation.h"
#include "engine/UpdateRun.h"

namespace
{
    const juce::String updateName ("Firmware App");
}

//==============================================================================
ApplicationEngine::Updater::Updater (State& stateToRead)
    : state (stateToRead)
{
}

void ApplicationEngine::Updater::handleAsyncUpdate()
{
    listeners.call ([this] (Listener& l) { l.updateProgressChanged (state.progress); });
    listeners.call ([this] (Listener& l) { l.updateStatusChanged (state.updateStatus); });
    listeners.call ([this] (Listener& l) { l.updatePortWaitChanged (state.portWait); });
    listeners.call ([this] (Listener& l) { l.updateOtherSendersChanged (state.otherSenders); });

    if (const auto outcome = state.runOutcome; outcome != lastDeliveredOutcome)
    {
        lastDeliveredOutcome = outcome;
        listeners.call ([outcome] (Listener& l) { l.updateRunOutcomeChanged (outcome); });
    }

    // Taken out first: an error queued while a listener runs (say, during a modal box) stays
    // for the next delivery.
    juce::Array<int> errors;
    errors.swapWith (state.pendingErrors);

    for (const auto error : errors)
        listeners.call ([error] (Listener& l) { l.updateErrorOccurred (error); });
}

void ApplicationEngine::Updater::postError (int errorCode)
{
    state.pendingErrors.add (errorCode);
    triggerAsyncUpdate();
}

void ApplicationEngine::Updater::FirmwareVersionUpdater::handleAsyncUpdate()
{
    const double version = owner.state.firmwareVersion;

    if (version == lastDelivered)
        return;

    lastDelivered = version;
    owner.listeners.call ([version] (Listener& l) { l.firmwareVersionChanged (version); });
}

void ApplicationEngine::Updater::HardwareDetectedUpdater::handleAsyncUpdate()
{
    const auto detected = owner.state.hardwareDetected;

    if (lastDelivered == detected)
        return;

    lastDelivered = detected;
    owner.listeners.call ([detected] (Listener& l) { l.hardwareDetectedChanged (detected); });
}

void ApplicationEngine::Updater::MidiSystemUpdater::handleAsyncUpdate()
{
    const auto availability = owner.state.midiSystem;

    if (availability.isOpen == lastDelivered.isOpen)
        return;

    lastDelivered = availability;
    owner.listeners.call ([&availability] (Listener& l) { l.midiSystemAvailabilityChanged (availability); });
}

void ApplicationEngine::Updater::ConfirmationUpdater::handleAsyncUpdate()
{
    const auto confirmation = owner.state.confirmation;
    owner.listeners.call ([confirmation] (Listener& l) { l.updateConfirmationChanged (confirmation); });
}

void ApplicationEngine::Updater::AnotherUpdateUpdater::handleAsyncUpdate()
{
    const auto running = owner.state.anotherUpdateRunning;

    if (running == lastDelivered)
        return;

    lastDelivered = running;
    owner.listeners.call ([running] (Listener& l) { l.anotherUpdateRunningChanged (running); });
}

//==============================================================================
ApplicationEngine::ApplicationEngine (MidiManager::Ptr manager, double transferTimeScaleToUse, Clock& returnWaitClock)
    : midiManager (std::move (manager)), transferTimeScale (transferTimeScaleToUse)
{
    detectDeviceInfo = std::make_unique<DetectDeviceInfo> (midiManager, updater, state);
    confirmation = std::make_unique<UpdateConfirmation> (midiManager, updater, state, returnWaitClock,
                                                         [this] { return getControllerPorts().size(); }, transferTimeScale);
    confirmation->onJudged = [this] (int judged) { confirmationJudged (judged); };
}

ApplicationEngine::~ApplicationEngine()
{
    // The manager may outlive the engine: the run lets go of the lock, and other copies may send again.
    senders.clear();
    run.reset();
    confirmation.reset();
    detectDeviceInfo.reset();
}

void ApplicationEngine::addListener (Listener* listener)
{
    if (listener == nullptr || updater.listeners.contains (listener))
        return;

    updater.listeners.add (listener);
    updater.triggerAsyncUpdate();
}

void ApplicationEngine::setEmergencyMode (bool shouldBeOn)
{
    state.emergencyMode = shouldBeOn;
}

int ApplicationEngine::getUpdateStatus() const
{
    return state.updateStatus;
}

double ApplicationEngine::getFirmwareVersion() const
{
    return state.firmwareVersion;
}

FirmwareVersion ApplicationEngine::getFirmwareVersionBytes() const
{
    return state.firmwareVersionBytes;
}

juce::String ApplicationEngine::getDevicePortName() const
{
    return state.devicePortName;
}

bool ApplicationEngine::isAnotherUpdateRunning() const
{
    return state.anotherUpdateRunning;
}

bool ApplicationEngine::isControllerSilent() const
{
    return detectDeviceInfo->isControllerSilent();
}

bool ApplicationEngine::canCarryFirmwareSlices() const
{
    return midiManager->carriesSysexSlices();
}

MidiSystem::Availability ApplicationEngine::getMidiSystemAvailability() const
{
    return state.midiSystem;
}

int ApplicationEngine::getConfirmation() const
{
    return state.confirmation;
}

void ApplicationEngine::stopSendingForQuit()
{
    endRun (stoppedForQuit);

    // Nothing more goes to the controller, should it come back as the program ends.
    detectDeviceInfo->stopTimer();
    confirmation->stopTimer();
}

//==============================================================================
juce::StringArray ApplicationEngine::getControllerPorts() const
{
    return detectDeviceInfo->findControllerPorts();
}

bool ApplicationEngine::startUpdate()
{
    // Before anything else: not even the update-mode command goes out.
    if (! canCarryFirmwareSlices())
        return false;

    state.updateStatus = idle;
    resetUpdate();
    lockProblem.clear();
    startRefusal = state.devicePortName.isEmpty() ? noController : notRefused;

    // Every port listed under the name would be sent to, and the version read afterwards could
    // come from a controller that was not updated.
    if (startRefusal == notRefused && getControllerPorts().size() > 1)
        startRefusal = severalControllers;

    // A controller in its recovery mode gives no version; one that gave its version since it was
    // last listed runs its firmware, which ignores an image sent without the update-mode command.
    // Other programs on its port are told first, as for every run: the run looks for them.
    if (startRefusal == notRefused && state.emergencyMode && state.firmwareVersionBytes.load().known
        && midiManager->getOtherSenders (state.devicePortName).isEmpty())
        startRefusal = notInRecoveryMode;

    if (startRefusal != notRefused)
        return false;

    createFirmwareUpdates();
    createSenders();

    if (senders.size() != 1)
    {
        senders.clear();
        firmwareUpdates.clear();
        return false;
    }

    auto newRun = std::make_unique<UpdateRun> (UpdateRun::Holds { *midiManager, *keepAwake, *detectDeviceInfo }, state.emergencyMode);

    // Held until the run's outcome: the other copies stay silent from the first message on, and
    // without a usable lock no update starts at all.
    if (! newRun->takeLock())
    {
        senders.clear();
        firmwareUpdates.clear();
        lockProblem = newRun->getLockProblem();

        if (lockProblem.isNotEmpty())
        {
            startRefusal = lockUnusable;
        }
        else
        {
            state.anotherUpdateRunning = true;
            updater.anotherUpdateUpdater.triggerAsyncUpdate();
        }

        return false;
    }

    run = std::move (newRun);
    sentAnything = false;
    sliceSent = false;
    confirmation->runStarted (state.devicePortName, state.emergencyMode);
    state.runOutcome = runGoesOn;
    state.updateStatus = erasingFirmware;
    updater.triggerAsyncUpdate();

    if (run->getPhase() == UpdateRun::Phase::checkingRecoveryMode)
    {
        runStartedMs = juce::Time::getMillisecondCounterHiRes();
        portWaitLimit.startTimer (portWaitMs);
        recoveryModeCheck.startTimer (DetectDeviceInfo::detectionIntervalMs);
        checkRecoveryMode();
        return true;
    }

    startSending();
    return true;
}

void ApplicationEngine::startSending()
{
    // Before the first message: a run that fails as it starts lets go of all again at once.
    run->beginTransfer();
    senders.getFirst()->start();
}

void ApplicationEngine::checkRecoveryMode()
{
    if (run == nullptr || run->getPhase() != UpdateRun::Phase::checkingRecoveryMode)
    {
        recoveryModeCheck.stopTimer();
        return;
    }

    // Other programs on the port come first, as before any run's first message; another copy of
    // the updater left open is given its moment to let go once this run holds the lock.
    if (const auto others = midiManager->getOtherSenders (state.devicePortName); ! others.isEmpty())
    {
        const auto handingOver = juce::Time::getMillisecondCounterHiRes() - runStartedMs < FirmwareSysexSender::otherCopiesLetGoMs;

        if (! handingOver && (others != state.otherSenders || state.portWait != otherSendersConnected))
        {
            state.otherSenders = others;
            state.portWait = otherSendersConnected;
            updater.triggerAsyncUpdate();
        }

        return;
    }

    state.otherSenders.clear();

    // Its firmware runs: it would take the image for what it is not, and stay as it was at best.
    if (state.firmwareVersionBytes.load().known)
    {
        endRun (controllerAnswered);
        return;
    }

    if (detectDeviceInfo->isControllerSilent())
    {
        recoveryModeCheck.stopTimer();
        portWaitLimit.stopTimer();
        state.portWait = notWaiting;
        updater.triggerAsyncUpdate();
        startSending();
        return;
    }

    // Switched off, perhaps to be started in its recovery mode again, or held by another
    // program: the run waits for it.
    const auto wait = ! state.hardwareDetected                                  ? deviceNotListed
                    : ! midiManager->isOutputDeviceOpen (state.devicePortName) ? deviceBusy
                                                                               : checkingRecoveryMode;

    if (wait != state.portWait)
    {
        state.portWait = wait;
        updater.triggerAsyncUpdate();
    }
}

void ApplicationEngine::portWaitExpiredNow()
{
    const auto checking = run != nullptr && run->getPhase() == UpdateRun::Phase::checkingRecoveryMode;

    if (checking && state.portWait == checkingRecoveryMode)
        endRun (notSilentInTime);
    else
        endRun (state.portWait == deviceBusy      ? portStayedBusy
                : state.portWait == severalListed ? severalStayed
                                                  : portWaitExpired);
}

bool ApplicationEngine::cancelUpdate()
{
    if (run == nullptr || run->hasEnded() || hasSentAnything())
        return false;

    endRun (cancelled);
    return true;
}

void ApplicationEngine::endRun (int outcome)
{
    if (run == nullptr || ! run->end())
        return;

    sentAnything = hasSentAnything();
    recoveryModeCheck.stopTimer();
    portWaitLimit.stopTimer();

    for (auto* sender : senders)
        sender->stop();

    senders.clear();
    firmwareUpdates.clear();

    const auto judged = outcome == runConfirmed || outcome == runReturnedWithOtherVersion || outcome == runDidNotReturn
                     || outcome == runSeveralReturned;

    if (! judged)
    {
        confirmation->runEnded();
        state.updateStatus = idle;
        state.progress = 0.0;
    }

    state.runOutcome = outcome;
    state.portWait = notWaiting;
    state.otherSenders.clear();

    // A judged return is told by the confirmation's own notifier: the status stays as it was.
    if (! judged)
        updater.triggerAsyncUpdate();
}

void ApplicationEngine::confirmationJudged (int judged)
{
    switch (judged)
    {
        case confirmed:
            // Late, after a run that ended unconfirmed: the same controller came back after all.
            if (run != nullptr && ! run->hasEnded())
                endRun (runConfirmed);
            else if (state.runOutcome == runReturnedWithOtherVersion || state.runOutcome == runDidNotReturn)
                state.runOutcome = runConfirmed;
            return;

        case returnedWithOtherVersion: endRun (runReturnedWithOtherVersion); return;
        case didNotReturn:             endRun (runDidNotReturn); return;
        case severalReturned:          endRun (runSeveralReturned); return;
        default: return;
    }
}

void ApplicationEngine::resetUpdate()
{
    // A run that a new start cuts short ends here, with all it held.
    endRun (cancelled);
    senders.clear();
    firmwareUpdates.clear();
    confirmation->runEnded();
    state.updateStatus = idle;
    state.progress = 0.0;
    state.portWait = notWaiting;
    state.otherSenders.clear();
    updater.triggerAsyncUpdate();
}

void ApplicationEngine::createFirmwareUpdates()
{
    const auto portName = state.devicePortName;

    if (portName.isEmpty())
        return;

    if (state.emergencyMode)
        firmwareUpdates.add (new FirmwareUpdate (packetSize, portName, updateName));
    else
        firmwareUpdates.add (new FirmwareUpdate (BuiltInFirmware::createUpdateModeCommand(),
                                                 BuiltInFirmware::getImage(), packetSize, portName, updateName));
}

void ApplicationEngine::createSenders()
{
    for (auto* update : firmwareUpdates)
        senders.add (new FirmwareSysexSender (update, midiManager, this, transferTimeScale));
}

void ApplicationEngine::firmwareSendProgress (FirmwareSysexSender*, double progress)
{
    // A slice has gone: whatever the run waited for is there, and its bound no longer holds.
    state.portWait = notWaiting;
    portWaitLimit.stopTimer();
    sentAnything = true;
    sliceSent = true;

    // Every report below 1.0 follows a slice; 1.0 comes only with the completion.
    if (progress < 1.0)
        confirmation->sliceSent();

    state.progress = progress;
    updater.triggerAsyncUpdate();
}

void ApplicationEngine::firmwareSendStatus (FirmwareSysexSender* sender, juce::String status)
{
    if (status == FirmwareSysexSender::started)
    {
        state.updateStatus = sendingFirmware;
        updater.triggerAsyncUpdate();
    }
    else if (status == FirmwareSysexSender::completed)
    {
        senders.clear();
        firmwareUpdates.clear();
        state.updateStatus = updateComplete;
        updater.triggerAsyncUpdate();

        if (run != nullptr)
            run->transferCompleted();

        // After detection has set the version back: only a reply that is yet to come counts.
        confirmation->runCompleted();
    }
    else if (status == FirmwareSysexSender::waitingForDevice || status == FirmwareSysexSender::deviceBusy
             || status == FirmwareSysexSender::severalDevices)
    {
        state.portWait = status == FirmwareSysexSender::deviceBusy       ? deviceBusy
                       : status == FirmwareSysexSender::severalDevices ? severalListed
                                                                       : deviceNotListed;

        // One bound for the whole wait before the first slice, from its beginning: a port that
        // is listed and then busy, or gone again, is the same wait.
        if (! portWaitLimit.isTimerRunning() && ! sliceSent)
            portWaitLimit.startTimer (portWaitMs);

        updater.triggerAsyncUpdate();
    }
    else if (status == FirmwareSysexSender::otherSendersChanged && sender != nullptr)
    {
        state.otherSenders = sender->getOtherSenders();

        // Before the first message the run waits for them; after it they are only named.
        if (! sender->hasSentAnything())
            state.portWait = state.otherSenders.isEmpty() ? notWaiting : otherSendersConnected;

        updater.triggerAsyncUpdate();
    }
    else if (status == FirmwareSysexSender::deviceOffline)
    {
        const auto nothingSent = run != nullptr && ! hasSentAnything();
        endRun (nothingSent ? failedBeforeSending : failedAfterSending);
        senders.clear();
        firmwareUpdates.clear();
        state.updateStatus = idle;
        state.progress = 0.0;
        updater.postError (nothingSent ? offlineBeforeSending : deviceOffline);
    }
}

bool ApplicationEngine::hasSentAnything() const
{
    // The update-mode command counts: the controller has left its firmware for its loader.
    return sentAnything || (senders.size() == 1 && senders.getFirst()->hasSentAnything());
}
