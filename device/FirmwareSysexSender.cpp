#include "device/FirmwareSysexSender.h"

const juce::String FirmwareSysexSender::started ("Started");
const juce::String FirmwareSysexSender::completed ("Completed");
const juce::String FirmwareSysexSender::deviceOffline ("Device Offline");
const juce::String FirmwareSysexSender::waitingForDevice ("Waiting For Device");
const juce::String FirmwareSysexSender::deviceBusy ("Device Busy");
const juce::String FirmwareSysexSender::severalDevices ("Several Devices");
const juce::String FirmwareSysexSender::otherSendersChanged ("Other Programs Connected");

FirmwareSysexSender::FirmwareSysexSender (FirmwareUpdate* updateToSend, MidiManager::Ptr manager, Listener* listener,
                                          double timeScaleToUse, Clock& clockToUse)
    : update (updateToSend), midiManager (std::move (manager)), timeScale (timeScaleToUse), clock (clockToUse),
      pace (updateToSend->getPacketIntervalMs() * timeScaleToUse),
      otherSenders (*midiManager, updateToSend->getPortName())
{
    jassert (timeScale > 0.0);

    if (listener != nullptr)
        listeners.add (listener);
}

FirmwareSysexSender::~FirmwareSysexSender()
{
    stop();
    listeners.clear();
    midiManager->removeListener (this);
}

void FirmwareSysexSender::start()
{
    midiManager->addListener (this);
    midiManager->openOutputDevice (update->getPortName());
    packetIndex = 0;
    streamBroken = false;
    reportedWait.clear();
    startTimeMs = clock.now();
    runStartMs = startTimeMs;

    if (update->getUpdateModeCommand().isEmpty())
    {
        // A controller in recovery mode may not be listed yet: the packet tick waits for it,
        // so the run starts as soon as it appears instead of never.
        beginPacketRun (startTimeMs);
        return;
    }

    if (lookForOtherSenders())
        startTimer (otherSendersTimerId, otherSendersCheckMs);
    else
        sendUpdateModeCommand();
}

void FirmwareSysexSender::stop()
{
    stopTimer (otherSendersTimerId);
    stopTimer (startDelayTimerId);
    stopTimer (packetTimerId);
}

bool FirmwareSysexSender::isHandingOver() const
{
    return ! sentAnything && clock.now() - runStartMs < otherCopiesLetGoMs;
}

bool FirmwareSysexSender::lookForOtherSenders()
{
    // Read without keeping the names: a connection that stays past the moment is then new to
    // the check, and told.
    if (isHandingOver())
        return ! midiManager->getOtherSenders (update->getPortName()).isEmpty();

    if (otherSenders.read())
        reportStatus (otherSendersChanged);

    return ! otherSenders.getSenders().isEmpty();
}

void FirmwareSysexSender::sendUpdateModeCommand()
{
    const auto portName = update->getPortName();
    startTimeMs = clock.now();

    // A port that is not listed, or cannot be opened, takes nothing: the run fails with nothing
    // sent. Once a message is handed to an open port, the controller may have heard some of it.
    const auto portOpen = openPort();
    sentAnything = portOpen;

    if (! portOpen || ! midiManager->sendMessageToOutput (portName, toMessage (update->getUpdateModeCommand())))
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

void FirmwareSysexSender::timerCallback (int timerID)
{
    if (timerID == startDelayTimerId)
    {
        endStartDelay();
    }
    else if (timerID == packetTimerId)
    {
        sendNextPacket();
    }
    else if (timerID == otherSendersTimerId && ! lookForOtherSenders())
    {
        stopTimer (otherSendersTimerId);
        sendUpdateModeCommand();
    }
}

void FirmwareSysexSender::endStartDelay()
{
    reportStatus (started);

    // With a second controller of the name listed, the first slice waits (see openPort).
    if (midiManager->countAvailableOutputs (update->getPortName()) == 1)
        midiManager->openOutputDevice (update->getPortName());

    // The wait runs from the command, not from this tick: a late end of the wait does not
    // delay the transfer.
    beginPacketRun (startTimeMs + startDelayMs * timeScale);
    stopTimer (startDelayTimerId);
}

void FirmwareSysexSender::beginPacketRun (double startMs)
{
    intervalStartMs = startMs;
    startTimer (packetTimerId, pace.timerPeriodMs (intervalStartMs, clock.now()));
}

void FirmwareSysexSender::sendNextPacket()
{
    const auto portName = update->getPortName();
    const auto numPackets = (unsigned int) update->getNumPackets();
    const auto tickMs = clock.now(); // about when the timer fired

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
            const auto listed = midiManager->countAvailableOutputs (portName);
            reportWait (listed > 1 ? severalDevices : listed == 1 ? deviceBusy : waitingForDevice);
            beginPacketRun (tickMs);
            return;
        }

        streamBroken = true;
        fail (tickMs);
        return;
    }

    // An emergency update's first packet is the first message the controller gets: it waits
    // while other programs are connected, as the update-mode command does.
    if (packetIndex == 0 && update->getUpdateModeCommand().isEmpty() && lookForOtherSenders())
    {
        beginPacketRun (tickMs);
        return;
    }

    // Never sooner than the interval, whatever the timer did: an early tick is put off or waits
    // on the spot, a late one sends at once and its lateness is carried.
    const auto step = pace.atTick (intervalStartMs, tickMs);

    if (step.action == SlicePace::Step::tickAgain)
    {
        startTimer (packetTimerId, step.tickAgainInMs);
        return;
    }

    if (step.action == SlicePace::Step::waitThenSend)
        clock.waitUntil (step.sendAtMs);

    const auto progress = (double) (unsigned int) packetIndex / (double) numPackets;
    sentAnything = true;

    if (! midiManager->sendMessageToOutput (portName, toMessage (update->getPacket (packetIndex))))
    {
        // No retry: the loader's stream cannot take a slice twice.
        streamBroken = true;
        fail (tickMs);
        return;
    }

    // The send returns once the system has the slice, which may be a while after the tick (a
    // busy port, a preempted thread): the next interval runs from here.
    intervalStartMs = clock.now();
    ++packetIndex;

    // The time left is counted from the tick, not from now: the timer counts its new period from
    // about when this tick fired, however long the tick has taken since.
    startTimer (packetTimerId, pace.timerPeriodMs (intervalStartMs, tickMs));
    reportProgress (progress);

    // Looked at after the packet, so that the look never delays one: a program that connects
    // during the transfer is told, and the transfer goes on.
    lookForOtherSenders();
}

bool FirmwareSysexSender::openPort()
{
    const auto portName = update->getPortName();

    if (! midiManager->isOutputDeviceAvailable (portName))
        return false;

    // Every open output of the name takes each slice: with a second controller listed before the
    // first one, neither is sent any, until only one is left.
    if (packetIndex == 0 && midiManager->countAvailableOutputs (portName) > 1)
    {
        midiManager->closeOutputDevice (portName);
        return false;
    }

    // The port may be listed but closed (it was not back yet when the wait ended, or it
    // refused to open): open it, and count no packet as sent when it went nowhere.
    if (! midiManager->isOutputDeviceOpen (portName))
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
    // The timer keeps running: every tick reports again, an interval apart, until the owner
    // stops this sender.
    startTimer (packetTimerId, pace.timerPeriodMs (nowMs, nowMs));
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
