#include "device/FirmwareSysexSender.h"

const juce::String FirmwareSysexSender::started ("Started");
const juce::String FirmwareSysexSender::completed ("Completed");
const juce::String FirmwareSysexSender::deviceOffline ("Device Offline");

FirmwareSysexSender::FirmwareSysexSender (FirmwareUpdate* updateToSend, MidiManager::Ptr manager, Listener* listener)
    : update (updateToSend), midiManager (std::move (manager))
{
    if (listener != nullptr)
        listeners.add (listener);
}

FirmwareSysexSender::~FirmwareSysexSender()
{
    stopTimer (startDelayTimerId);
    stopTimer (packetTimerId);
    listeners.clear();
    midiManager->removeListener (this);
}

void FirmwareSysexSender::start()
{
    const auto portName = update->getPortName();

    midiManager->addListener (this);
    midiManager->openOutputDevice (portName);
    packetIndex = 0;

    const auto command = update->getUpdateModeCommand();

    if (! command.isEmpty())
    {
        midiManager->sendMessageToOutput (portName, toMessage (command));
        startTimer (startDelayTimerId, startDelayMs);
        midiManager->closeOutputDevice (portName);
    }
    else
    {
        // A controller in recovery mode may not be listed yet: the packet tick waits for it
        // silently, so the run starts as soon as it appears instead of never.
        startTimer (packetTimerId, update->getPacketIntervalMs());
    }
}

void FirmwareSysexSender::timerCallback (int timerID)
{
    if (timerID == startDelayTimerId)
        endStartDelay();
    else if (timerID == packetTimerId)
        sendNextPacket();
}

void FirmwareSysexSender::endStartDelay()
{
    reportStatus (started);
    midiManager->openOutputDevice (update->getPortName());
    startTimer (packetTimerId, update->getPacketIntervalMs());
    stopTimer (startDelayTimerId);
}

void FirmwareSysexSender::sendNextPacket()
{
    const auto portName = update->getPortName();

    if (! midiManager->isOutputDeviceAvailable (portName) || portLostDuringTransfer)
    {
        // Before the first packet the controller may still be on its way: wait for it.
        if (packetIndex > 0)
            reportStatus (deviceOffline);

        return;
    }

    const auto numPackets = (unsigned int) update->getNumPackets();

    if ((unsigned int) packetIndex < numPackets)
    {
        const auto progress = (double) (unsigned int) packetIndex / (double) numPackets;

        // The port may be listed but closed (it was not back yet when the wait ended): open it,
        // so that no packet counts as sent when it went nowhere.
        midiManager->openOutputDevice (portName);
        midiManager->sendMessageToOutput (portName, toMessage (update->getPacket (packetIndex)));
        ++packetIndex;
        reportProgress (progress);
        return;
    }

    stopTimer (packetTimerId);
    reportProgress (1.0);
    midiManager->removeListener (this);
    reportStatus (completed);
}

void FirmwareSysexSender::midiOutputDeviceDisconnected (juce::StringArray deviceNames)
{
    if (packetIndex > 0 && deviceNames.contains (update->getPortName()))
        portLostDuringTransfer = true;
}

void FirmwareSysexSender::reportProgress (double progress)
{
    for (int i = listeners.size(); --i >= 0;)
    {
        i = juce::jmin (i, listeners.size() - 1);

        if (i < 0)
            break;

        listeners.getUnchecked (i)->firmwareSendProgress (this, progress);
    }
}

void FirmwareSysexSender::reportStatus (const juce::String& status)
{
    // The listener may release this sender from within the call: nothing of ours is touched
    // after the last one returns.
    for (int i = listeners.size(); --i >= 0;)
    {
        i = juce::jmin (i, listeners.size() - 1);

        if (i < 0)
            break;

        listeners.getUnchecked (i)->firmwareSendStatus (this, status);
    }
}

juce::MidiMessage FirmwareSysexSender::toMessage (const FirmwareUpdate::Bytes& bytes)
{
    return juce::MidiMessage (bytes.getRawDataPointer(), bytes.size(), 0.0);
}
