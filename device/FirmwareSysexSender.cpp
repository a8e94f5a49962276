#include "device/FirmwareSysexSender.h"

#include <chrono>
#include <thread>

const juce::String FirmwareSysexSender::started ("Started");
const juce::String FirmwareSysexSender::completed ("Completed");
const juce::String FirmwareSysexSender::deviceOffline ("Device Offline");
const juce::String FirmwareSysexSender::waitingForDevice ("Waiting For Device");
const juce::String FirmwareSysexSender::deviceBusy ("Device Busy");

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
    streamBroken = false;
    reportedWait.clear();

    const auto command = update->getUpdateModeCommand();
    startTimeMs = clock();

    if (! command.isEmpty())
    {
        if (! midiManager->sendMessageToOutput (portName, toMessage (command)))
        {
            // The controller never heard the command, so its loader will not be waiting for the
            // image: the run fails on the first tick, before anything else is sent.
            streamBroken = true;
            startTimer (packetTimerId, 1);
            return;
        }

        startTimer (startDelayTimerId, juce::roundToInt (startDelayMs * timeScale));
        midiManager->closeOutputDevice (portName);
    }
    else
    {
        // A controller in recovery mode may not be listed yet: the packet tick waits for it,
        // so the run starts as soon as it appears instead of never.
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

    // The wait runs from the command, not from this tick: a late end of the wait does not
    // delay the transfer.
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
    // The timer counts whole milliseconds from about when the current tick began, may fire up
    // to a millisecond before its count by a finer clock, and its tick may reach the message
    // thread a little after that (later still where the system's timers are coarse). Armed a
    // millisecond short of the whole milliseconds left, it comes a millisecond or two early,
    // and the tick waits out the rest: a slice then goes within the dispatch's delay of its time.
    startTimer (packetTimerId, juce::jmax (1, (int) std::floor (dueMs - nowMs) - 1));
}

void FirmwareSysexSender::waitOnClock (double untilMs) const
{
    for (;;)
    {
        const auto remainingMs = untilMs - clock();

        if (remainingMs <= 0.0)
            return;

       #if JUCE_WINDOWS
        // Windows sleeps in steps of its timer period, far coarser than this wait.
        std::this_thread::yield();
       #else
        if (remainingMs > 0.2)
            std::this_thread::sleep_for (std::chrono::microseconds ((int) ((remainingMs - 0.1) * 1000.0)));
        else
            std::this_thread::yield();
       #endif
    }
}

void FirmwareSysexSender::sendNextPacket()
{
    const auto portName = update->getPortName();
    const auto numPackets = (unsigned int) update->getNumPackets();
    const auto tickMs = clock(); // about when the timer fired

    if (streamBroken)
    {
        fail (tickMs);
        return;
    }

    // Every packet has gone: the controller may already be restarting with its new firmware,
    // so its port being gone now says nothing about the transfer.
    if ((unsigned int) packetIndex >= numPackets)
    {
        complete();
        return;
    }

    if (! openPort())
    {
        // Before the first packet the controller may still be on its way, or another program
        // may hold its port: wait for it, say why, and start the schedule afresh when it comes.
        if (packetIndex == 0)
        {
            reportWait (midiManager->isOutputDeviceAvailable (portName) ? deviceBusy : waitingForDevice);
            beginPacketRun (tickMs);
            return;
        }

        streamBroken = true;
        fail (tickMs);
        return;
    }

    if (tickMs < nextPacketDueMs - maxWaitInTickMs)
    {
        armPacketTimer (nextPacketDueMs, tickMs);
        return;
    }

    // Never sooner than the interval, whatever the timer did: a late tick carries its lateness
    // into the next interval rather than taking it out of the controller's time.
    if (clock() < nextPacketDueMs)
        waitUntil (nextPacketDueMs);

    const auto progress = (double) (unsigned int) packetIndex / (double) numPackets;

    if (! midiManager->sendMessageToOutput (portName, toMessage (update->getPacket (packetIndex))))
    {
        // No retry: the loader's stream cannot take a slice twice.
        streamBroken = true;
        fail (tickMs);
        return;
    }

    // The send returns once the system has the slice, which may be a while after the tick (a
    // busy port, a preempted thread): the next interval runs from here.
    nextPacketDueMs = clock() + getPacketIntervalMs();
    ++packetIndex;

    armPacketTimer (nextPacketDueMs, tickMs);
    reportProgress (progress);
}

bool FirmwareSysexSender::openPort()
{
    const auto portName = update->getPortName();

    if (! midiManager->isOutputDeviceAvailable (portName))
        return false;

    // The port may be listed but closed (it was not back yet when the wait ended, or it
    // refused to open): open it, and count no packet as sent when it went nowhere.
    midiManager->openOutputDevice (portName);
    return midiManager->isOutputDeviceOpen (portName);
}

void FirmwareSysexSender::reportWait (const juce::String& reason)
{
    if (reason == reportedWait)
        return;

    reportedWait = reason;
    reportStatus (reason);
}

void FirmwareSysexSender::complete()
{
    stopTimer (packetTimerId);
    reportProgress (1.0);
    midiManager->removeListener (this);
    reportStatus (completed);
}

void FirmwareSysexSender::fail (double nowMs)
{
    // The timer keeps running: every tick reports again until the owner stops this sender.
    armPacketTimer (nowMs + getPacketIntervalMs(), nowMs);
    reportStatus (deviceOffline);
}

void FirmwareSysexSender::midiOutputDeviceDisconnected (juce::StringArray deviceNames)
{
    const auto midTransfer = packetIndex > 0 && packetIndex < update->getNumPackets();

    if (midTransfer && deviceNames.contains (update->getPortName()))
        streamBroken = true;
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
