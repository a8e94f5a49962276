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

bool ApplicationEngine::DetectDeviceInfo::isControllerPortName (const juce::String& name)
{
    return name == usbAudioPortName || name == productPortName;
}

juce::String ApplicationEngine::DetectDeviceInfo::findDevicePort() const
{
    juce::String result;

    for (const auto& device : midiManager->getAvailableOutputs())
        if (isControllerPortName (device.name))
            result = device.name;

    return result;
}

void ApplicationEngine::DetectDeviceInfo::timerCallback()
{
    state.devicePortName = findDevicePort();
    state.hardwareDetected = state.devicePortName.isNotEmpty();
    updater.hardwareDetectedUpdater.triggerAsyncUpdate();

    if (state.devicePortName.isEmpty())
        return;

    midiManager->openInputDevice (state.devicePortName);
    midiManager->openOutputDevice (state.devicePortName);

    if (! state.emergencyMode)
        midiManager->sendMessageToAllOutputs (juce::MidiMessage (identityRequest, (int) sizeof (identityRequest), 0.0));
}

bool ApplicationEngine::DetectDeviceInfo::isIdentityReply (const juce::uint8* data, int size)
{
    return size == identityReplyLength
        && std::equal (std::begin (identityReplyPrefix), std::end (identityReplyPrefix), data);
}

double ApplicationEngine::DetectDeviceInfo::readFirmwareVersion (const juce::uint8* reply)
{
    const auto text = juce::String ((int) reply[12]) + "." + juce::String ((int) reply[13]) + juce::String ((int) reply[14]);
    return text.getDoubleValue();
}

void ApplicationEngine::DetectDeviceInfo::midiMessageReceived (MidiInputPort*, const juce::MidiMessage& message)
{
    const auto* data = message.getRawData();
    const auto size = message.getRawDataSize();

    if (size < 1 || data[0] != 0xf0 || ! isIdentityReply (data, size))
        return;

    state.firmwareVersion = readFirmwareVersion (data);
    stopTimer();
    updater.firmwareVersionUpdater.triggerAsyncUpdate();
}

void ApplicationEngine::DetectDeviceInfo::midiOutputDeviceDisconnected (juce::StringArray deviceNames)
{
    for (const auto& name : deviceNames)
    {
        if (! isControllerPortName (name) || state.updateStatus == erasingFirmware)
            continue;

        state.firmwareVersion = 0.0;
        startTimer (detectionIntervalMs);
        updater.firmwareVersionUpdater.triggerAsyncUpdate();
        state.emergencyMode = false;
        state.hardwareDetected = false;
        updater.hardwareDetectedUpdater.triggerAsyncUpdate();
    }
}
