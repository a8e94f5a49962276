/*
 * Plays a controller on a virtual MIDI system, from power-on through a firmware update to its
 * restart. What the program sends arrives in Core::messageArrived() on the sending thread, and the
 * current state decides whether it is answered, starts the loader or goes into the loader as image
 * data. Delayed state changes wait in pending until Core's own thread, or
 * runPendingTransitionNow(), carries them out. Core::lock guards the state shared by these threads
 * and the public methods. Core needs start() before use and shutdown() before it is destroyed.
 */
#include "emulator/EmulatedController.h"

#include "emulator/ControllerMessages.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
    using PortId = VirtualMidiSystem::PortId;

    double now() { return juce::Time::getMillisecondCounterHiRes(); }

    /** Sends a steady stream of messages that have nothing to do with the updater. */
    class UnrelatedTraffic
    {
    public:
        // The interval must be above zero: run() divides by it.
        UnrelatedTraffic (std::shared_ptr<VirtualMidiSystem> systemToUse, std::vector<PortId> inputsToUse, double intervalMsToUse)
            : system (std::move (systemToUse)), inputs (std::move (inputsToUse)), intervalMs (intervalMsToUse)
        {
            thread = std::thread ([this] { run(); });
        }

        ~UnrelatedTraffic()
        {
            {
                // Set under the lock, so that run() cannot miss it between testing the flag and
                // going to sleep. The lock is let go before the join, because run() must take it
                // again to finish.
                const std::lock_guard<std::mutex> sl (lock);
                shouldStop = true;
            }

            stopRequested.notify_all();
            thread.join();
        }

    private:
        // The note-off takes index - 1 to end the note begun by the message before it: index 7
        // starts note 67 and index 8 stops note 67.
        static juce::MidiMessage createMessage (int index)
        {
            static const juce::uint8 foreignSysex[] = { 0xf0, 0x43, 0x10, 0x4c, 0x00, 0x00, 0x7e, 0x00, 0xf7 };

            switch (index % 6)
            {
                case 0:  return juce::MidiMessage::midiClock();
                case 1:  return juce::MidiMessage::noteOn (1, 60 + index % 12, (juce::uint8) 100);
                case 2:  return juce::MidiMessage::noteOff (1, 60 + (index - 1) % 12);
                case 3:  return juce::MidiMessage::controllerEvent (2, 7, index % 128);
                case 4:  return juce::MidiMessage (0xfe, 0.0); // active sensing
                default: return juce::MidiMessage (foreignSysex, (int) std::size (foreignSysex), 0.0);
            }
        }

        void run()
        {
            // Paced by the clock, not by the waits: a thread that wakes late sends what has
            // fallen due meanwhile, so the rate holds even at intervals shorter than a wake-up.
            const auto startMs = now();
            std::unique_lock<std::mutex> ul (lock);

            for (long index = 0; ! shouldStop;)
            {
                // Counts the messages due so far, the first at once: with an interval of 10 ms, 35
                // ms after the start, 3 + 1 = 4 are due, and those not yet sent go now.
                const auto due = (long) ((now() - startMs) / intervalMs) + 1;
                // Sending happens without the lock, so the destructor can ask for the stop
                // meanwhile.
                ul.unlock();

                for (; index < due; ++index)
                    for (const auto input : inputs)
                        system->sendFromDevice (input, createMessage ((int) (index % 1000000)));

                ul.lock();
                stopRequested.wait_for (ul, std::chrono::duration<double, std::milli> (intervalMs), [this] { return shouldStop; });
            }
        }

        const std::shared_ptr<VirtualMidiSystem> system;
        const std::vector<PortId> inputs;
        const double intervalMs;

        std::mutex lock;
        std::condition_variable stopRequested;
        bool shouldStop = false;
        std::thread thread;
    };
}

//==============================================================================
bool EmulatedController::Version::operator== (const Version& other) const
{
    return major == other.major && minorFirstDigit == other.minorFirstDigit && minorSecondDigit == other.minorSecondDigit;
}

// Gives 37 bytes: 12 fixed ones, the version at 12 to 14, 21 of filler and the closing F7. The
// filler is masked to seven bits because a SysEx data byte must stay below 80 hex.
juce::Array<juce::uint8> EmulatedController::createIdentityReply (Version version)
{
    juce::Array<juce::uint8> reply { 0xf0, 0x7e, 0x00, 0x06, 0x02, 0x00, 0x01, 0x3f, 0x2c, 0x00, 0x19, 0x01,
                                     version.major, version.minorFirstDigit, version.minorSecondDigit };

    // The controller's own data: its serial number and settings, opaque to the updater.
    for (int i = 0; i < 21; ++i)
        reply.add ((juce::uint8) ((i * 11 + 5) & 0x7f));

    reply.add (0xf7);
    return reply;
}

//==============================================================================
struct EmulatedController::Core
{
    struct Ports
    {
        juce::String name;
        PortId input;
        PortId output;
    };

    // A state change to come. At most one is pending, and scheduling another replaces it.
    struct Transition
    {
        double dueMs;
        State target;
    };

    Core (std::shared_ptr<VirtualMidiSystem> systemToUse, Options optionsToUse)
        : system (std::move (systemToUse)), options (std::move (optionsToUse)), loader (options.loader),
          version (options.version), nextVersion (options.nextVersion)
    {
    }

    /** Separate from the constructor: the port handlers hold a weak reference to this. */
    void start (const std::weak_ptr<Core>& self)
    {
        for (int i = 0; i < options.portNames.size(); ++i)
        {
            const auto& name = options.portNames[i];
            const auto input = system->addInput (name, options.clientName);
            const auto output = system->addOutput (name, [self, i] (const juce::MidiMessage& message, double timeMs)
                                                   {
                                                       // The system keeps this handler and the core keeps
                                                       // the system, so a strong reference here would keep
                                                       // both alive for good. Once the core is gone, a
                                                       // message is dropped.
                                                       if (auto core = self.lock())
                                                           core->messageArrived (i, message, timeMs);
                                                   },
                                                   options.clientName);
            // Matches the initial state, powered off: the ports exist from the start but are
            // listed only from plugIn() or powerOnInRecoveryMode() on.
            system->unplug (input);
            system->unplug (output);
            ports.push_back ({ name, input, output });
        }

        transitionThread = std::thread ([this] { runTransitions(); });
    }

    void shutdown()
    {
        {
            // The traffic thread is joined before the core's lock is taken, so nobody waits for
            // that thread while holding it.
            const std::lock_guard<std::mutex> sl (trafficLock);
            traffic.reset();
        }

        {
            const std::lock_guard<std::mutex> sl (lock);
            shuttingDown = true;
            pending.reset();
            // A message that still arrives after this finds the controller off and has no effect.
            state = State::poweredOff;
            setPortsListed (false);
        }

        // The lock is free again here: the transition thread needs it to wake and see
        // shuttingDown. It must be joined, as destroying a std::thread that is still joinable
        // terminates the program.
        transitionChanged.notify_all();
        transitionThread.join();
    }

    //==============================================================================
    // Everything below "Locked" expects the lock held.

    void setPortsListed (bool shouldBeListed)
    {
        for (const auto& p : ports)
        {
            // The input is plugged first and unplugged last, so that here an output is not listed
            // without its input.
            if (shouldBeListed)
            {
                system->plug (p.input);
                system->plug (p.output);
            }
            else
            {
                system->unplug (p.output);
                system->unplug (p.input);
            }
        }
    }

    void scheduleLocked (double delayMs, State target)
    {
        // Replaces any change still pending. The notification makes the thread work out its wait
        // afresh from the new time.
        pending = Transition { now() + delayMs, target };
        transitionChanged.notify_all();
    }

    void runTransitionLocked()
    {
        // Needs a pending transition. The target is copied out before the reset that discards it.
        const auto target = pending->target;
        pending.reset();
        loader.reset();
        // Both scheduled targets end a recovery boot. An image received after an update-mode
        // command therefore leads to a restart without waiting for CUE.
        recoveryBoot = false;

        state = target;
        setPortsListed (true);
    }

    // Drops a pending change and a half-received image, but leaves firmwareIntact alone: plugIn()
    // relies on it to tell whether the application can start.
    void powerOffLocked()
    {
        pending.reset();
        loader.reset();
        state = State::poweredOff;
        setPortsListed (false);
    }

    // The ports stay away until the scheduled transition lists them again.
    void restartLocked()
    {
        setPortsListed (false);
        state = State::restarting;
        scheduleLocked (options.restartMs, State::running);
    }

    //==============================================================================
    void runTransitions()
    {
        std::unique_lock<std::mutex> ul (lock);

        while (! shuttingDown)
        {
            // With manual transitions a pending change stays here, however late, until
            // runPendingTransitionNow() is called.
            if (! pending.has_value() || options.manualTransitions)
            {
                transitionChanged.wait (ul);
                continue;
            }

            const auto waitMs = pending->dueMs - now();

            if (waitMs > 0)
            {
                // The wait may end early, or because the change was replaced or cancelled. Going
                // round the loop again reads pending and the clock anew instead of trusting what
                // was true before the wait.
                transitionChanged.wait_for (ul, std::chrono::duration<double, std::milli> (waitMs));
                continue;
            }

            runTransitionLocked();
        }
    }

    /** Called on the program's sending thread for every message that reaches an output. */
    void messageArrived (int portIndex, const juce::MidiMessage& message, double timeMs)
    {
        const auto* data = message.getRawData();
        const auto size = message.getRawDataSize();
        const std::lock_guard<std::mutex> sl (lock);

        // In every state other than running and loader the message is ignored.
        if (state == State::running)
        {
            if (ControllerMessages::isIdentityRequest (data, size))
                answerIdentityRequestLocked (portIndex);
            else if (ControllerMessages::isUpdateModeCommand (data, size))
                enterLoaderLocked();
        }
        else if (state == State::loader)
        {
            // Without a verdict the loader simply goes on waiting for more.
            if (const auto verdict = receiveInLoaderLocked (data, size, timeMs))
                imageReceivedLocked (*verdict);
        }
    }

    // Passes the bytes to the loader, cutting one run of lostByteCount out of a message when a
    // loss is asked for. If lossOffset were 1000 and lostByteCount 3, bytes 1000 to 1002 would go
    // missing, counting F0 as byte 0; at the last of them the count reaches 1003 and dropsBytes is
    // cleared, so the loss happens once. A message that ends before the offset loses nothing and
    // leaves the loss waiting for a later one.
    std::optional<ImageVerdict> receiveInLoaderLocked (const juce::uint8* data, int size, double timeMs)
    {
        if (! dropsBytes)
            return loader.receive (data, size, timeMs);

        juce::Array<juce::uint8> kept;

        for (int i = 0; i < size; ++i)
        {
            // Counted from the start of each message: the loss falls inside the image.
            if (data[i] == 0xf0)
                bytesIntoMessage = 0;

            const auto isLost = bytesIntoMessage >= lossOffset && bytesIntoMessage < lossOffset + lostByteCount;
            ++bytesIntoMessage;

            if (! isLost)
                kept.add (data[i]);
            else if (bytesIntoMessage == lossOffset + lostByteCount)
                dropsBytes = false;
        }

        // The whole slice fell within the loss, so there is nothing to hand on and no verdict.
        if (kept.isEmpty())
            return {};

        return loader.receive (kept.getRawDataPointer(), kept.size(), timeMs);
    }

    void answerIdentityRequestLocked (int portIndex)
    {
        if (! answersIdentityRequests)
            return;

        // An empty override stands for none, which is how clearIdentityReplyOverride() works.
        const auto reply = replyOverride.isEmpty() ? createIdentityReply (version) : replyOverride;
        // Answers on the input that belongs to the output the request came in on. The delay is
        // left to the system, so the sending thread does not wait here with the lock held.
        system->sendFromDevice (ports[(size_t) portIndex].input,
                                juce::MidiMessage (reply.getRawDataPointer(), reply.size(), 0.0),
                                options.replyDelayMs);
        ++numIdentityReplies;
    }

    void enterLoaderLocked()
    {
        // The command erases the application: from here on only the loader can start.
        firmwareIntact = false;
        // From here until the transition runs, the ports are gone and messages are ignored.
        setPortsListed (false);
        state = State::enteringLoader;
        scheduleLocked (options.loaderEntryMs, State::loader);
    }

    // After an update-mode command the states run enteringLoader, loader, restarting, running.
    // After a recovery boot they run loader, awaitingCueButton, restarting, running.
    void imageReceivedLocked (const ImageVerdict& verdict)
    {
        lastVerdict = verdict;
        lastImage = loader.getLastImage();
        // A refused image costs the controller its application even after a recovery boot that
        // began with it intact: the next plugIn() then starts the loader.
        firmwareIntact = verdict.isAccepted();

        // A refused image is not started: the controller stays in its loader, which answers no
        // identity request, for another attempt.
        if (! verdict.isAccepted())
            return;

        // Written: from now on it starts this version, even if its power goes before it restarts.
        version = nextVersion;

        // While it waits for CUE the ports stay listed, but messages have no effect.
        if (recoveryBoot)
            state = State::awaitingCueButton;
        else
            restartLocked();
    }

    //==============================================================================
    const std::shared_ptr<VirtualMidiSystem> system;
    // Declared before loader, version and nextVersion, which are initialised from it; members are
    // initialised in order of declaration.
    const Options options;
    // Filled in start() and not changed afterwards, so the public methods read it without the
    // lock. The position of an entry is the portIndex of messageArrived().
    std::vector<Ports> ports;

    mutable std::mutex lock;
    std::condition_variable transitionChanged;
    std::thread transitionThread;
    bool shuttingDown = false;

    State state = State::poweredOff;
    std::optional<Transition> pending;
    FirmwareLoader loader;
    Version version;
    Version nextVersion;
    bool firmwareIntact = true;
    bool recoveryBoot = false;

    bool dropsBytes = false;
    // Kept between calls, since one message may reach the loader in several slices.
    int bytesIntoMessage = 0;

    bool answersIdentityRequests = true;
    juce::Array<juce::uint8> replyOverride;
    int numIdentityReplies = 0;

    juce::Array<juce::uint8> lastImage;
    std::optional<ImageVerdict> lastVerdict;

    // Separate from lock because replacing or stopping the traffic joins its thread, which may be
    // busy sending.
    std::mutex trafficLock;
    std::unique_ptr<UnrelatedTraffic> traffic;
};

//==============================================================================
EmulatedController::EmulatedController (std::shared_ptr<VirtualMidiSystem> system, Options options)
    : core (std::make_shared<Core> (std::move (system), std::move (options)))
{
    core->start (core);
}

EmulatedController::EmulatedController (std::shared_ptr<VirtualMidiSystem> system)
    : EmulatedController (std::move (system), Options())
{
}

EmulatedController::~EmulatedController()
{
    // A message being handled on a sending thread keeps the core alive until it returns.
    core->shutdown();
}

void EmulatedController::plugIn()
{
    const std::lock_guard<std::mutex> sl (core->lock);

    if (core->state != State::poweredOff)
        return;

    // After an update that was broken off or refused there is no application to run, so the
    // controller comes back in its loader.
    core->state = core->firmwareIntact ? State::running : State::loader;
    core->recoveryBoot = false;
    core->setPortsListed (true);
}

// Works in any state. Pulling the cable during an image loses what the loader had so far.
void EmulatedController::unplug()
{
    const std::lock_guard<std::mutex> sl (core->lock);
    core->powerOffLocked();
}

void EmulatedController::powerOnInRecoveryMode()
{
    const std::lock_guard<std::mutex> sl (core->lock);
    // Switching off first discards a pending restart and a partial image, so the loader starts
    // empty whatever the controller was doing.
    core->powerOffLocked();
    core->state = State::loader;
    core->recoveryBoot = true;
    core->setPortsListed (true);
}

void EmulatedController::pressCueButton()
{
    const std::lock_guard<std::mutex> sl (core->lock);

    if (core->state == State::awaitingCueButton)
        core->restartLocked();
}

// Pays no heed to the due time, so a test can step through the changes without waiting. Returns
// false when none is pending.
bool EmulatedController::runPendingTransitionNow()
{
    const std::lock_guard<std::mutex> sl (core->lock);

    if (! core->pending.has_value())
        return false;

    core->runTransitionLocked();
    return true;
}

//==============================================================================
void EmulatedController::setVersion (Version newVersion)
{
    const std::lock_guard<std::mutex> sl (core->lock);
    core->version = newVersion;
}

void EmulatedController::setIdentityReplyOverride (const juce::Array<juce::uint8>& reply)
{
    const std::lock_guard<std::mutex> sl (core->lock);
    core->replyOverride = reply;
}

void EmulatedController::clearIdentityReplyOverride()
{
    setIdentityReplyOverride ({});
}

void EmulatedController::setDropsBytesDuringNextUpdate (bool shouldDrop)
{
    const std::lock_guard<std::mutex> sl (core->lock);
    core->dropsBytes = shouldDrop;
    // Starts the count afresh, so that a position left over from an earlier message cannot put the
    // loss in the wrong place.
    core->bytesIntoMessage = 0;
}

// Turns false by itself once the bytes have been lost.
bool EmulatedController::dropsBytesDuringNextUpdate() const
{
    const std::lock_guard<std::mutex> sl (core->lock);
    return core->dropsBytes;
}

void EmulatedController::setAnswersIdentityRequests (bool shouldAnswer)
{
    const std::lock_guard<std::mutex> sl (core->lock);
    core->answersIdentityRequests = shouldAnswer;
}

void EmulatedController::setOpenRefused (bool shouldRefuse)
{
    for (const auto& p : core->ports)
    {
        core->system->setOpenRefused (p.input, shouldRefuse);
        core->system->setOpenRefused (p.output, shouldRefuse);
    }
}

void EmulatedController::setSendRefused (bool shouldRefuse)
{
    for (const auto& p : core->ports)
        core->system->setSendRefused (p.output, shouldRefuse);
}

void EmulatedController::startUnrelatedTraffic (double intervalMs)
{
    std::vector<PortId> inputs;

    for (const auto& p : core->ports)
        inputs.push_back (p.input);

    const std::lock_guard<std::mutex> sl (core->trafficLock);
    // Joins the old thread before the new one starts; assignment alone would let both send for a
    // moment.
    core->traffic.reset();
    core->traffic = std::make_unique<UnrelatedTraffic> (core->system, std::move (inputs), intervalMs);
}

void EmulatedController::stopUnrelatedTraffic()
{
    const std::lock_guard<std::mutex> sl (core->trafficLock);
    core->traffic.reset();
}

//==============================================================================
EmulatedController::State EmulatedController::getState() const
{
    const std::lock_guard<std::mutex> sl (core->lock);
    return core->state;
}

EmulatedController::Version EmulatedController::getVersion() const
{
    const std::lock_guard<std::mutex> sl (core->lock);
    return core->version;
}

bool EmulatedController::isFirmwareIntact() const
{
    const std::lock_guard<std::mutex> sl (core->lock);
    return core->firmwareIntact;
}

std::vector<VirtualMidiSystem::ReceivedMessage> EmulatedController::getReceived() const
{
    return getReceived ({});
}

// An empty name selects all the ports.
std::vector<VirtualMidiSystem::ReceivedMessage> EmulatedController::getReceived (const juce::String& portName) const
{
    std::vector<VirtualMidiSystem::ReceivedMessage> result;

    for (const auto& p : core->ports)
    {
        if (portName.isNotEmpty() && p.name != portName)
            continue;

        const auto received = core->system->getReceived (p.output);
        result.insert (result.end(), received.begin(), received.end());
    }

    // The messages were gathered port by port: 5 and 9 from one and 7 from the next become 5, 7,
    // 9. The stable sort keeps the gathered order for equal times.
    std::stable_sort (result.begin(), result.end(), [] (const auto& a, const auto& b) { return a.timeMs < b.timeMs; });
    return result;
}

// The last image judged, refused ones included. It outlives a restart or an unplugging.
juce::Array<juce::uint8> EmulatedController::getLastImage() const
{
    const std::lock_guard<std::mutex> sl (core->lock);
    return core->lastImage;
}

// Empty until the loader has judged a first image.
std::optional<ImageVerdict> EmulatedController::getLastVerdict() const
{
    const std::lock_guard<std::mutex> sl (core->lock);
    return core->lastVerdict;
}

int EmulatedController::getNumIdentityReplies() const
{
    const std::lock_guard<std::mutex> sl (core->lock);
    return core->numIdentityReplies;
}

// Inputs and outputs count separately, so a program with both ends of one port open counts as two.
int EmulatedController::getNumOpenConnections() const
{
    auto total = 0;

    for (const auto& p : core->ports)
        total += core->system->getNumOpenConnections (p.input) + core->system->getNumOpenConnections (p.output);

    return total;
}
