#include "device/DetectDeviceInfo.h"

#include "midi/ControllerPortNames.h"

const juce::uint8 ApplicationEngine::DetectDeviceInfo::identityRequest[6] = { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };

const juce::uint8 ApplicationEngine::DetectDeviceInfo::identityReplyPrefix[11] = {
    0xf0, 0x7e, 0x00, 0x06, 0x02, 0x00, 0x01, 0x3f, 0x2c, 0x00, 0x19
};

ApplicationEngine::DetectDeviceInfo::DetectDeviceInfo (MidiManager::Ptr manager, Updater& updaterToUse, State& stateToUse)
    : midiManager (std::move (manager)), updater (updaterToUse), state (stateToUse)
{
    midiManager->addListener (this);
    startTimer (detectionIntervalMs);
}

ApplicationEngine::DetectDeviceInfo::~DetectDeviceInfo()
{
    stopTimer();

    // Waits for a delivery in progress on the MIDI input thread: after this, nothing
    // touches the record through us.
    midiManager->removeListener (this);
}

bool ApplicationEngine::DetectDeviceInfo::isControllerPort (const juce::MidiDeviceInfo& device) const
{
    return midiManager->isPortFor (usbAudioPortName, device) || midiManager->isPortFor (productPortName, device);
}

bool ApplicationEngine::DetectDeviceInfo::isControllerPortName (const juce::String& name) const
{
    // A port that is gone can only be judged by its name: the last one found while it was
    // listed (perhaps through more than its name), or one the naming rule gives.
    return (name.isNotEmpty() && name == lastFoundPortName)
        || midiManager->isPortNameFor (usbAudioPortName, name)
        || midiManager->isPortNameFor (productPortName, name);
}

juce::String ApplicationEngine::DetectDeviceInfo::findDevicePort() const
{
    const auto ports = findControllerPorts();
    return ports.isEmpty() ? juce::String() : ports[ports.size() - 1];
}

juce::StringArray ApplicationEngine::DetectDeviceInfo::findControllerPorts() const
{
    juce::StringArray ports;

    for (const auto& device : midiManager->getAvailableOutputs())
        if (isControllerPort (device))
            ports.add (device.name);

    return ports;
}

void ApplicationEngine::DetectDeviceInfo::timerCallback()
{
    // While another copy updates a controller, this one only watches the list: it neither asks
    // nor opens a port, which on some systems would keep that copy from opening it.
    const auto anotherUpdateRunning = midiManager->isAnotherUpdateRunning();

    if (anotherUpdateRunning != state.anotherUpdateRunning)
    {
        state.anotherUpdateRunning = anotherUpdateRunning;
        updater.anotherUpdateUpdater.triggerAsyncUpdate();
    }

    state.devicePortName = findDevicePort();
    state.hardwareDetected = state.devicePortName.isNotEmpty();
    state.midiSystem = midiManager->getSystemAvailability();

    if (state.midiSystem.isOpen != updater.midiSystemUpdater.lastDelivered.isOpen)
        updater.midiSystemUpdater.triggerAsyncUpdate();

    // Only news is posted: presence that differs from what the interface was last told, or
    // the first finding, which shows the LED. An idle tick posts nothing.
    if (updater.hardwareDetectedUpdater.lastDelivered != state.hardwareDetected)
        updater.hardwareDetectedUpdater.triggerAsyncUpdate();

    if (! state.hardwareDetected || state.devicePortName != lastFoundPortName)
        numUnansweredRequests = 0;

    const auto portFoundBefore = lastFoundPortName;

    if (state.hardwareDetected)
        lastFoundPortName = state.devicePortName;

    if (letsGoOfThePortsOnceRead && state.firmwareVersionBytes.load().known && ! state.emergencyMode)
    {
        watchWithoutHoldingThePorts (portFoundBefore);
        return;
    }

    // Before an emergency update too, until the controller counts as silent: one that answers
    // runs its firmware, and must not be sent the image without the update-mode command. Once
    // silent, a controller in its recovery mode is asked no more.
    const auto asksInEmergencyMode = numUnansweredRequests < silentAfterRequests;
    const auto shouldAsk = state.hardwareDetected && (! state.emergencyMode || asksInEmergencyMode) && ! anotherUpdateRunning;

    {
        const juce::ScopedLock sl (pollLock);
        awaitingReply = shouldAsk;
    }

    if (! state.hardwareDetected || anotherUpdateRunning)
        return;

    midiManager->openInputDevice (state.devicePortName);
    midiManager->openOutputDevice (state.devicePortName);

    if (shouldAsk)
    {
        midiManager->sendMessageToAllOutputs (juce::MidiMessage (identityRequest, (int) sizeof (identityRequest), 0.0));

        // A request that could not go (the port is held by another program) is no sign of
        // silence: a running controller would otherwise be taken for one in its loader.
        if (midiManager->isOutputDeviceOpen (state.devicePortName))
            ++numUnansweredRequests;
    }
}

void ApplicationEngine::DetectDeviceInfo::watchWithoutHoldingThePorts (const juce::String& portFoundBefore)
{
    // No port held, so the manager reports no vanish: the list tells it.
    if (state.devicePortName != portFoundBefore)
    {
        restartAfterPortLoss();
        return;
    }

    midiManager->closeInputDevice (state.devicePortName);
    midiManager->closeOutputDevice (state.devicePortName);
}

bool ApplicationEngine::DetectDeviceInfo::isControllerSilent() const
{
    return state.hardwareDetected && ! state.firmwareVersionBytes.load().known && numUnansweredRequests >= silentAfterRequests;
}

bool ApplicationEngine::DetectDeviceInfo::isIdentityReply (const juce::uint8* data, int size)
{
    return size == identityReplyLength
        && std::equal (std::begin (identityReplyPrefix), std::end (identityReplyPrefix), data);
}

double ApplicationEngine::DetectDeviceInfo::readFirmwareVersion (const juce::uint8* reply)
{
    return FirmwareVersion::fromIdentityReply (reply).toNumber();
}

void ApplicationEngine::DetectDeviceInfo::midiMessageReceived (MidiInputPort*, const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    const auto size = message.getRawDataSize();

    if (size < 1 || data[0] != 0xf0 || ! isIdentityReply (data, size))
        return;

    const juce::ScopedLock sl (pollLock);

    if (! awaitingReply)
        return;

    awaitingReply = false;
    state.firmwareVersionBytes = FirmwareVersion::fromIdentityReply (data);
    state.firmwareVersion = readFirmwareVersion (data);
    ++state.numVersionsRead;

    // Where the ports are let go of once the version is read, the ticks go on watching the list.
    if (! letsGoOfThePortsOnceRead)
        stopTimer();

    updater.firmwareVersionUpdater.triggerAsyncUpdate();
}

void ApplicationEngine::DetectDeviceInfo::midiOutputDeviceDisconnected (juce::StringArray deviceNames)
{
    for (const auto& name : deviceNames)
    {
        if (! isControllerPortName (name))
            continue;

        // During an update the controller's port goes and comes as the controller prepares,
        // and polling it would put identity requests into the firmware stream.
        if (pausedForUpdate)
            portLostDuringUpdate = true;
        else
            restartAfterPortLoss();
    }
}

void ApplicationEngine::DetectDeviceInfo::pauseForUpdate()
{
    const juce::ScopedLock sl (pollLock);
    awaitingReply = false;
    stopTimer();
    pausedForUpdate = true;
    portLostDuringUpdate = false;
}

void ApplicationEngine::DetectDeviceInfo::resumeAfterUpdate()
{
    if (! pausedForUpdate)
        return;

    pausedForUpdate = false;

    if (portLostDuringUpdate)
    {
        restartAfterPortLoss();
    }
    else
    {
        // The controller now runs other firmware, or none: the version it gave is out of date.
        restartPolling();
        updater.firmwareVersionUpdater.triggerAsyncUpdate();
    }
}

void ApplicationEngine::DetectDeviceInfo::restartPolling()
{
    const juce::ScopedLock sl (pollLock);
    awaitingReply = false;
    numUnansweredRequests = 0;
    state.firmwareVersionBytes = FirmwareVersion();
    state.firmwareVersion = 0.0;
    startTimer (detectionIntervalMs);
}

void ApplicationEngine::DetectDeviceInfo::restartAfterPortLoss()
{
    restartPolling();
    updater.firmwareVersionUpdater.triggerAsyncUpdate();
    state.emergencyMode = false;
    state.hardwareDetected = false;
    updater.hardwareDetectedUpdater.triggerAsyncUpdate();
}
