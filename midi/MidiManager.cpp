/*
 * Opens MIDI ports by name, sends through them, passes incoming messages to listeners and notices
 * ports that vanish or return. A polling timer compares the open ports with the system's lists: a
 * lost port is closed and its name awaited, and a later tick that finds the name listed reopens
 * it. Listeners hear of both through asynchronous notifiers. While another copy holds the update
 * lock, no port is opened and the next tick lets the open ones go. Methods that hold the manager's
 * lock call others that take it again, which works because it is re-entrant.
 */
#include "midi/MidiManager.h"

#include "midi/MidiTrace.h"

#include <stdexcept>

void MidiManager::DeviceNamesUpdater::addDeviceName (const juce::String& deviceName)
{
    deviceNames.add (deviceName);
    // Triggers that come before the delivery are merged into one, so names gathered in the
    // meantime reach the listeners together.
    triggerAsyncUpdate();
}

void MidiManager::DeviceNamesUpdater::handleAsyncUpdate()
{
    // Taken out before the calls: a name gathered while a listener runs (a modal loop lets the
    // poll tick) belongs to the next delivery and must not be cleared unseen.
    juce::StringArray names;
    names.swapWith (deviceNames);

    listeners.call ([&] (Listener& l) { notify (l, names); });
}

//==============================================================================
MidiManager::MidiManager()
    : MidiManager (MidiSystem::createNative())
{
}

// A lock passed in is preferred to the system's own. The fallback reads the member system, not the
// parameter, which has been moved from; so system has to be declared before updateLock in the
// class.
MidiManager::MidiManager (std::shared_ptr<MidiSystem> systemToUse, Polling polling, std::unique_ptr<UpdateLock> lockToUse)
    : system (std::move (systemToUse)),
      automaticPolling (polling == Polling::automatic),
      updateLock (lockToUse != nullptr ? std::move (lockToUse) : system->createUpdateLock())
{
    inputDisconnectUpdater = std::make_unique<MidiInputDeviceDisconnectUpdater> (listeners);
    outputDisconnectUpdater = std::make_unique<MidiOutputDeviceDisconnectUpdater> (listeners);
    inputReconnectUpdater = std::make_unique<MidiInputDeviceReconnectUpdater> (listeners);
    outputReconnectUpdater = std::make_unique<MidiOutputDeviceReconnectUpdater> (listeners);
}

MidiManager::~MidiManager()
{
    // Stopped first, because a tick uses the notifiers that are deleted next.
    stopTimer();

    // Deleting a notifier cancels its pending delivery: news not yet delivered is dropped.
    inputDisconnectUpdater.reset();
    outputDisconnectUpdater.reset();
    inputReconnectUpdater.reset();
    outputReconnectUpdater.reset();

    {
        const juce::ScopedLock sl (lock);

        // Closes the outputs but leaves their entries with a null port, so nothing may send from
        // here on.
        for (auto* output : openOutputs)
            output->port.reset();

        for (auto* input : openInputs)
            input->port->stop();

        // A stopped input calls nothing more, and deleting it waits for its thread: only then
        // may the listener list go.
        openInputs.clear();
    }

    listeners.clear();
}

void MidiManager::updatePollTimer()
{
    // With nothing open and nothing awaited, a tick has nothing to look at.
    const auto hasWork = ! openInputs.isEmpty() || ! openOutputs.isEmpty()
                      || ! disconnectedInputNames.isEmpty() || ! disconnectedOutputNames.isEmpty();

    // A timer already running is left alone: startTimer() would begin its interval again, and
    // frequent calls could keep putting off the tick. Without automatic polling the timer is not
    // started at all.
    if (! (automaticPolling && hasWork))
        stopTimer();
    else if (! isTimerRunning())
        startTimer (presencePollIntervalMs);
}

void MidiManager::setTrace (std::shared_ptr<MidiTrace> traceToUse)
{
    // Deliveries and sends read the trace, and deliveries do so without the manager's lock, so it
    // may be exchanged only while no port is open.
    jassert (openInputs.isEmpty() && openOutputs.isEmpty());
    trace = std::move (traceToUse);
}

//==============================================================================
void MidiManager::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void MidiManager::removeListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.remove (listener);
}

//==============================================================================
bool MidiManager::isListed (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& deviceName)
{
    // The name alone is enough for an awaited port: a device may come back under another
    // identifier.
    for (const auto& device : devices)
        if (device.name == deviceName)
            return true;

    return false;
}

bool MidiManager::isListed (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& deviceName,
                            const juce::String& identifier)
{
    // With the identifier compared too, the loss of one open port shows even while another of the
    // same name is still listed.
    for (const auto& device : devices)
        if (device.name == deviceName && device.identifier == identifier)
            return true;

    return false;
}

bool MidiManager::isOutputOpen (const juce::String& deviceName) const
{
    // Takes no lock itself; the caller holds it, as isOutputDeviceOpen() does.
    for (auto* output : openOutputs)
        if (output->name == deviceName)
            return true;

    return false;
}

juce::Array<juce::MidiDeviceInfo> MidiManager::getAvailableInputs() const
{
    return system->getInputs();
}

MidiSystem::Availability MidiManager::getSystemAvailability() const
{
    return system->getAvailability();
}

juce::Array<juce::MidiDeviceInfo> MidiManager::getAvailableOutputs() const
{
    return system->getOutputs();
}

bool MidiManager::isPortFor (const juce::String& wantedName, const juce::MidiDeviceInfo& device) const
{
    return system->isPortFor (wantedName, device);
}

bool MidiManager::isPortNameFor (const juce::String& wantedName, const juce::String& portName) const
{
    return system->isPortNameFor (wantedName, portName);
}

bool MidiManager::isOpenAlready (const juce::MidiDeviceInfo& device, bool isInput) const
{
    // An input and an output may share an identifier (a Linux sequencer port is both).
    const juce::ScopedLock sl (lock);

    if (isInput)
    {
        for (auto* input : openInputs)
            if (input->identifier == device.identifier)
                return true;
    }
    else
    {
        for (auto* output : openOutputs)
            if (output->identifier == device.identifier)
                return true;
    }

    return false;
}

void MidiManager::openInputDevice (const juce::String& deviceName)
{
    // The request is not remembered: nothing is added to the awaited names here, so the caller has
    // to ask again after the other update.
    if (isAnotherUpdateRunning())
        return;

    // Every listed port of the name that is not open yet: a controller back from its restart
    // while another of its name stayed open is opened too.
    for (const auto& device : system->getInputs())
    {
        if (device.name != deviceName || isOpenAlready (device, true))
            continue;

        try
        {
            if (auto input = system->openInput (device, *this))
            {
                const juce::ScopedLock sl (lock);
                // add() returns the new entry, so the port starts only once the list owns it and
                // closeInputDevice() can find it.
                openInputs.add (new OpenInput { device.identifier, std::move (input) })->port->start();
            }
        }
        catch (const std::exception&)
        {
            // A driver that throws while opening one port must not stop the others from opening.
        }
    }

    updatePollTimer();
}

void MidiManager::openOutputDevice (const juce::String& deviceName)
{
    if (isAnotherUpdateRunning())
        return;

    // Several outputs may share the name, and each one that opens gets its own entry; later sends
    // to the name go to all of them. A null output leaves no entry.
    for (const auto& device : system->getOutputs())
        if (device.name == deviceName && ! isOpenAlready (device, false))
            if (auto output = system->openOutput (device))
                addOpenOutput (device, std::move (output));
}

void MidiManager::addOpenOutput (const juce::MidiDeviceInfo& device, std::unique_ptr<MidiOutputPort> output)
{
    {
        const juce::ScopedLock sl (lock);
        openOutputs.add (new OpenOutput { device.name, device.identifier, std::move (output) });
    }

    updatePollTimer();
}

void MidiManager::closeInputDevice (const juce::String& deviceName)
{
    const juce::ScopedLock sl (lock);

    // Backwards, so that a removal does not shift entries still to be visited: with three entries,
    // removing index 1 moves index 2 down to 1, and that one has been looked at already.
    for (int i = openInputs.size(); --i >= 0;)
    {
        if (openInputs.getUnchecked (i)->port->getName() == deviceName)
        {
            openInputs.getUnchecked (i)->port->stop();
            openInputs.remove (i);
        }
    }

    updatePollTimer();
}

void MidiManager::closeOutputDevice (const juce::String& deviceName)
{
    const juce::ScopedLock sl (lock);

    // Removing an entry deletes its port. Sends run under the same lock, so none can be using the
    // port at that moment.
    for (int i = openOutputs.size(); --i >= 0;)
        if (openOutputs.getUnchecked (i)->name == deviceName)
            openOutputs.remove (i);

    updatePollTimer();
}

namespace
{
    /** A send's shared hold of the update lock, for as long as the send lasts. */
    struct SendHold
    {
        // The answer is kept in allowed, so endSend() is called only for a hold that was granted,
        // whichever way the sending method returns.
        explicit SendHold (UpdateLock& l) : lock (l), allowed (l.beginSend()) {}
        ~SendHold()
        {
            if (allowed)
                lock.endSend();
        }

        UpdateLock& lock;
        const bool allowed;

        JUCE_DECLARE_NON_COPYABLE (SendHold)
    };
}

// True only when at least one output of the name was open and every one of them took the message.
// If one of two refuses, the result is false although the other has received it.
bool MidiManager::sendMessageToOutput (const juce::String& deviceName, const juce::MidiMessage& message)
{
    const juce::ScopedLock sl (lock);
    // Declared after the manager's lock and so destroyed before it: endSend() still runs with that
    // lock held, like the other calls on the update lock.
    const SendHold hold (*updateLock);

    if (! hold.allowed)
        return false;

    auto anyOpen = false;
    auto allTaken = true;

    for (auto* output : openOutputs)
    {
        if (output->name == deviceName)
        {
            // Recorded before the send, so a message that the port then refuses is in the trace as
            // well.
            if (trace != nullptr)
                trace->record (MidiTrace::Direction::out, output->name, message);

            anyOpen = true;
            // The send stands to the left of &&, so later ports are still sent to after one has
            // failed; the other way round, a false allTaken would skip them.
            allTaken = output->port->sendMessageNow (message) && allTaken;
        }
    }

    return anyOpen && allTaken;
}

// The caller is not told whether the update lock refused the message or a port failed to take it.
void MidiManager::sendMessageToAllOutputs (const juce::MidiMessage& message)
{
    const juce::ScopedLock sl (lock);
    const SendHold hold (*updateLock);

    if (! hold.allowed)
        return;

    for (auto* output : openOutputs)
    {
        if (trace != nullptr)
            trace->record (MidiTrace::Direction::out, output->name, message);

        output->port->sendMessageNow (message);
    }
}

bool MidiManager::holdUpdateLock()
{
    // Waits for a send in progress on another thread, so that the lock is not asked for while that
    // send still has its shared hold.
    const juce::ScopedLock sl (lock);
    return updateLock->holdForUpdate();
}

juce::String MidiManager::getUpdateLockProblem() const
{
    const juce::ScopedLock sl (lock);
    return updateLock->getProblem();
}

void MidiManager::releaseUpdateLock()
{
    const juce::ScopedLock sl (lock);
    updateLock->releaseUpdate();
}

bool MidiManager::isAnotherUpdateRunning() const
{
    const juce::ScopedLock sl (lock);
    return updateLock->isHeldElsewhere();
}

bool MidiManager::portsServeOneProgram() const
{
    return system->portsServeOneProgram();
}

int MidiManager::countAvailableOutputs (const juce::String& deviceName) const
{
    int count = 0;

    for (const auto& device : getAvailableOutputs())
        if (device.name == deviceName)
            ++count;

    return count;
}

bool MidiManager::isOutputDeviceAvailable (const juce::String& deviceName) const
{
    return isListed (system->getOutputs(), deviceName);
}

OtherSenders MidiManager::getOtherSenders (const juce::String& deviceName) const
{
    OtherSenders senders;

    for (const auto& device : system->getOutputs())
        if (device.name == deviceName)
            for (const auto& sender : system->getOtherSenders (device))
                senders.addIfNotAlreadyThere (sender);

    return senders;
}

bool MidiManager::isOutputDeviceOpen (const juce::String& deviceName) const
{
    const juce::ScopedLock sl (lock);
    return isOutputOpen (deviceName);
}

void MidiManager::handleIncomingMidiMessage (MidiInputPort* source, const juce::MidiMessage& message)
{
    // The manager's lock is not taken here: inputs are deleted under it, and deleting one waits
    // for its thread. A delivery that waited for the lock in turn would leave both stuck.
    if (trace != nullptr)
        trace->record (MidiTrace::Direction::in, source->getName(), message);

    listeners.call ([&] (Listener& l) { l.midiMessageReceived (source, message); });
}

//==============================================================================
void MidiManager::awaitInput (const juce::String& deviceName)
{
    // Goes on the list before the close, which ends in updatePollTimer(): with the last open port
    // gone and no name awaited, that call would stop the timer in the middle of the tick.
    disconnectedInputNames.addIfNotAlreadyThere (deviceName);
    inputDisconnectUpdater->addDeviceName (deviceName);
    closeInputDevice (deviceName);
}

void MidiManager::awaitOutput (const juce::String& deviceName)
{
    disconnectedOutputNames.addIfNotAlreadyThere (deviceName);
    outputDisconnectUpdater->addDeviceName (deviceName);
    closeOutputDevice (deviceName);
}

void MidiManager::standDown()
{
    // The names are gathered first, because awaiting one removes entries from the list being
    // walked and closes all ports of that name together.
    juce::StringArray inputNames, outputNames;

    for (auto* input : openInputs)
        inputNames.addIfNotAlreadyThere (input->port->getName());

    for (auto* output : openOutputs)
        outputNames.addIfNotAlreadyThere (output->name);

    for (const auto& name : inputNames)
        awaitInput (name);

    for (const auto& name : outputNames)
        awaitOutput (name);
}

void MidiManager::timerCallback()
{
    // Held for the whole tick, so a send from another thread goes either before the lists change
    // or after.
    const juce::ScopedLock sl (lock);

    // Another copy updates a controller: let go of every port at once and take none back until
    // it has finished. The awaited ports keep the poll going, which sees the end of it.
    if (updateLock->isHeldElsewhere())
    {
        // Later ticks find nothing open, so the loss is reported once however long the other
        // update lasts.
        standDown();
        updatePollTimer();
        return;
    }

    // Awaited ports that are listed again: reopen them and report them back, whether or not
    // the reopening succeeded.
    if (! disconnectedInputNames.isEmpty())
    {
        const auto inputs = system->getInputs();

        // Walks a copy, because names found are taken off the real list inside the loop;
        // contains() passes over one that has left it since.
        for (const auto& name : juce::StringArray (disconnectedInputNames))
        {
            if (disconnectedInputNames.contains (name) && isListed (inputs, name))
            {
                openInputDevice (name);
                // Taken off even when no port could be opened: the poll does not try again, and a
                // new attempt needs another call to openInputDevice().
                disconnectedInputNames.removeString (name);
                inputReconnectUpdater->addDeviceName (name);
            }
        }
    }

    if (! disconnectedOutputNames.isEmpty())
    {
        // Outputs are awaited apart from inputs, so the two sides of one device may be reported
        // back on different ticks.
        const auto outputs = system->getOutputs();

        for (const auto& name : juce::StringArray (disconnectedOutputNames))
        {
            if (disconnectedOutputNames.contains (name) && isListed (outputs, name))
            {
                openOutputDevice (name);
                disconnectedOutputNames.removeString (name);
                outputReconnectUpdater->addDeviceName (name);
            }
        }
    }

    // Open ports that are no longer listed themselves: close them and await them. All ports of
    // one name go together, so a shared name is reported once. Each list is read once, after
    // the reopening above, and only when a port of its kind is open.
    juce::StringArray inputNames;

    const auto inputsNow = openInputs.isEmpty() ? juce::Array<juce::MidiDeviceInfo>() : system->getInputs();

    // Say two open inputs share a name and one is unplugged: the name is gathered once,
    // awaitInput() closes both, and the next tick finds the name still listed and reopens the one
    // that stayed.
    for (auto* input : openInputs)
        if (! isListed (inputsNow, input->port->getName(), input->identifier))
            inputNames.addIfNotAlreadyThere (input->port->getName());

    for (const auto& name : inputNames)
        awaitInput (name);

    juce::StringArray outputNames;

    const auto outputsNow = openOutputs.isEmpty() ? juce::Array<juce::MidiDeviceInfo>() : system->getOutputs();

    for (auto* output : openOutputs)
        if (! isListed (outputsNow, output->name, output->identifier))
            outputNames.addIfNotAlreadyThere (output->name);

    for (const auto& name : outputNames)
        awaitOutput (name);

    // Decided once the lists have settled: a port lost in this tick keeps the timer running
    // through its awaited name, and with nothing open or awaited it stops.
    updatePollTimer();
}
