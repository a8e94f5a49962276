#include "device/FirmwareSysexSender.h"

const juce::String FirmwareSysexSender::started ("Started");
const juce::String FirmwareSysexSender::completed ("Completed");
const juce::String FirmwareSysexSender::deviceOffline ("Device Offline");

namespace
{
    double timeScaleForNewSenders = 1.0;
}

void FirmwareSysexSender::setTimeScale (double newScale)
{
    jassert (newScale > 0.0);
    timeScaleForNewSenders = newScale;
}

FirmwareSysexSender::FirmwareSysexSender (FirmwareUpdate* updateToSend, MidiManager::Ptr manager, Listener* listener)
    : update (updateToSend), midiManager (std::move (manager)), timeScale (timeScaleForNewSenders)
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
    startTimeMs = clock();

    if (! command.isEmpty())
    {
        midiManager->sendMessageToOutput (portName, toMessage (command));
        startTimer (startDelayTimerId, juce::roundToInt (startDelayMs * timeScale));
        midiManager->closeOutputDevice (portName);
    }
    else
    {
        // A controller in recovery mode may not be listed yet: the packet tick waits for it
        // silently, so the run starts as soon as it appears instead of never.
        beginPacketRun (startTimeMs);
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

    // The schedule runs from the command, not from this tick: a late end of the wait does not
    // delay the whole transfer.
    beginPacketRun (startTimeMs + startDelayMs * timeScale);
    stopTimer (startDelayTimerId);
}

void FirmwareSysexSender::beginPacketRun (double startMs)
{
    nextPacketDueMs = startMs + getPacketIntervalMs();
    armPacketTimer (nextPacketDueMs, clock());
}

double FirmwareSysexSender::getPacketIntervalMs() const
{
    return update->getPacketIntervalMs() * timeScale;
}

void FirmwareSysexSender::armPacketTimer (double dueMs, double nowMs)
{
    startTimer (packetTimerId, juce::jmax (1, juce::roundToInt (dueMs - nowMs)));
}

void FirmwareSysexSender::sendNextPacket()
{
    const auto portName = update->getPortName();
    const auto numPackets = (unsigned int) update->getNumPackets();
    const auto interval = getPacketIntervalMs();
    const auto now = clock(); // about when the timer fired

    // Every packet has gone: the controller may already be restarting with its new firmware,
    // so its port being gone now says nothing about the transfer.
    if ((unsigned int) packetIndex >= numPackets)
    {
        complete();
        return;
    }

    if (! openPort())
    {
        // Before the first packet the controller may still be on its way: wait for it, and
        // start the schedule afresh when it comes.
        if (packetIndex == 0)
        {
            beginPacketRun (now);
            return;
        }

        armPacketTimer (now + interval, now);
        reportStatus (deviceOffline);
        return;
    }

    // Packet k is due k intervals after packet 0, so that a late tick delays one packet rather
    // than every one after it. The controller writes its flash between packets: a packet never
    // follows the previous one sooner than the interval as the timer counts it, which is why a
    // late packet is made up for at most a millisecond at a time.
    const auto earliest = packetIndex > 0 ? juce::jmax (nextPacketDueMs, lastPacketTimeMs + interval) : nextPacketDueMs;

    if (now < earliest - timerResolutionMs)
    {
        armPacketTimer (earliest, now);
        return;
    }

    const auto progress = (double) (unsigned int) packetIndex / (double) numPackets;
    midiManager->sendMessageToOutput (portName, toMessage (update->getPacket (packetIndex)));

    // The send returns once the controller has the slice, which may be a while after the tick
    // (a busy port, a preempted thread): the next interval runs from here.
    lastPacketTimeMs = clock();
    ++packetIndex;

    // The timer counts the next wait from when it fired, about when this tick began, not from
    // the end of the send. Behind the schedule it aims at the earliest moment the rule allows:
    // its whole-millisecond count brings the tick a fraction too soon about as often as just
    // in time, and only the ticks just in time make up lateness.
    nextPacketDueMs += interval;
    armPacketTimer (juce::jmax (nextPacketDueMs, lastPacketTimeMs + interval - timerResolutionMs), now);
    reportProgress (progress);
}

bool FirmwareSysexSender::openPort()
{
    const auto portName = update->getPortName();

    if (portLostDuringTransfer || ! midiManager->isOutputDeviceAvailable (portName))
        return false;

    // The port may be listed but closed (it was not back yet when the wait ended, or it
    // refused to open): open it, and count no packet as sent when it went nowhere.
    midiManager->openOutputDevice (portName);
    return midiManager->isOutputDeviceOpen (portName);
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
