#include "engine/ApplicationEngine.h"

#include "device/BuiltInFirmware.h"
#include "device/DetectDeviceInfo.h"
#include "engine/UpdateConfirmation.h"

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
}

ApplicationEngine::~ApplicationEngine()
{
    senders.clear();
    confirmation.reset();
    detectDeviceInfo.reset();

    // The manager may outlive the engine: other copies may send again.
    midiManager->releaseUpdateLock();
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
    for (auto* sender : senders)
        sender->stop();

    detectDeviceInfo->stopTimer();
    confirmation->stopTimer();
    keepAwake->release();
    midiManager->releaseUpdateLock();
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
    startRefusal = state.devicePortName.isEmpty() ? noController : notRefused;

    // Every port listed under the name would be sent to, and the version read afterwards could
    // come from a controller that was not updated.
    if (startRefusal == notRefused && getControllerPorts().size() > 1)
        startRefusal = severalControllers;

    // A controller in its recovery mode gives no version; one that gave its version since it was
    // last listed runs its firmware, which ignores an image sent without the update-mode command.
    if (startRefusal == notRefused && state.emergencyMode && state.firmwareVersionBytes.load().known)
        startRefusal = notInRecoveryMode;

    if (startRefusal != notRefused)
    {
        // A run that the reset above cut short has ended too.
        detectDeviceInfo->resumeAfterUpdate();
        return false;
    }

    createFirmwareUpdates();
    createSenders();

    if (senders.size() != 1)
    {
        detectDeviceInfo->resumeAfterUpdate();
        return false;
    }

    // Held until the wait for the controller's return ends: the other copies stay silent
    // from the first message on.
    if (! midiManager->holdUpdateLock())
    {
        senders.clear();
        firmwareUpdates.clear();
        state.anotherUpdateRunning = true;
        updater.anotherUpdateUpdater.triggerAsyncUpdate();
        detectDeviceInfo->resumeAfterUpdate();
        return false;
    }

    detectDeviceInfo->pauseForUpdate();
    confirmation->runStarted (state.devicePortName, state.emergencyMode);
    state.updateStatus = erasingFirmware;
    updater.triggerAsyncUpdate();

    // Before the first message: a run that fails as it starts lets go of it again at once.
    keepAwake->hold();
    senders.getFirst()->start();
    return true;
}

bool ApplicationEngine::cancelUpdate()
{
    if (senders.size() != 1 || senders.getFirst()->hasSentAnything())
        return false;

    abortUpdate();
    detectDeviceInfo->resumeAfterUpdate();
    return true;
}

void ApplicationEngine::resetUpdate()
{
    keepAwake->release();
    midiManager->releaseUpdateLock();
    senders.clear();
    firmwareUpdates.clear();
    confirmation->runEnded();
    state.updateStatus = idle;
    state.progress = 0.0;
    state.portWait = notWaiting;
    state.otherSenders.clear();
    updater.triggerAsyncUpdate();
}

void ApplicationEngine::abortUpdate()
{
    for (auto* sender : senders)
        sender->stop();

    resetUpdate();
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
    // A slice has gone: whatever the run waited for is there.
    state.portWait = notWaiting;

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
        keepAwake->release();
        senders.clear();
        firmwareUpdates.clear();
        state.updateStatus = updateComplete;
        updater.triggerAsyncUpdate();
        detectDeviceInfo->resumeAfterUpdate();

        // After detection has set the version back: only a reply that is yet to come counts.
        confirmation->runCompleted();
    }
    else if (status == FirmwareSysexSender::waitingForDevice || status == FirmwareSysexSender::deviceBusy)
    {
        state.portWait = status == FirmwareSysexSender::deviceBusy ? deviceBusy : deviceNotListed;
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
        // Asked before the abort releases the sender.
        const auto nothingSent = sender != nullptr && ! sender->hasSentAnything();
        abortUpdate();
        updater.postError (nothingSent ? offlineBeforeSending : deviceOffline);
        detectDeviceInfo->resumeAfterUpdate();
    }
}
