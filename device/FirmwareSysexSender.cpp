#include "device/FirmwareSysexSender.h"

#include <cmath>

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
    const auto numPackets = (unsigned int) update->getNumPackets();

    // Every packet has gone: the controller may already be restarting with its new firmware,
    // so its port being gone now says nothing about the transfer.
    if ((unsigned int) packetIndex >= numPackets)
    {
        complete();
        return;
    }

    if (! midiManager->isOutputDeviceAvailable (portName) || portLostDuringTransfer)
    {
        // Before the first packet the controller may still be on its way: wait for it.
        if (packetIndex > 0)
            reportStatus (deviceOffline);

        return;
    }

    // The timer makes up for a late tick by shortening the next one, but the controller writes
    // its flash between packets: a packet never follows the previous one sooner than the
    // interval, and the rest of the wait becomes a one-off shorter tick.
    const auto interval = update->getPacketIntervalMs();
    const auto now = clock();
    const auto sincePrevious = now - lastPacketTimeMs;

    if (packetIndex > 0 && sincePrevious < interval)
    {
        startTimer (packetTimerId, juce::jmax (1, (int) std::ceil (interval - sincePrevious)));
        return;
    }

    if (getTimerInterval (packetTimerId) != interval)
        startTimer (packetTimerId, interval);

    const auto progress = (double) (unsigned int) packetIndex / (double) numPackets;

    // The port may be listed but closed (it was not back yet when the wait ended): open it,
    // so that no packet counts as sent when it went nowhere.
    midiManager->openOutputDevice (portName);
    midiManager->sendMessageToOutput (portName, toMessage (update->getPacket (packetIndex)));
    lastPacketTimeMs = now;
    ++packetIndex;
    reportProgress (progress);
}

void FirmwareSysexSender::complete()
{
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
