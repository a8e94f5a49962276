/*
 * Plays a MIDI system in memory, with its ports in a Hub that all programs and open connections
 * share. A sent message is recorded in the Hub, then handed to the device's handler on the sending
 * thread; a message from the device waits in each open input's queue until that input's own thread
 * delivers it. A connection keeps the generation its port had at opening, and unplugging raises
 * the port's, which leaves older connections dead. Locks nest in one order: an input's delivery
 * lock, the Hub's lock, an input's queue lock. Handlers and callbacks run without the Hub's lock,
 * so they may call back in.
 */
#include "emulator/VirtualMidiSystem.h"

#include "midi/LinuxPortNames.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace
{
    // Due times and arrival times both come from this clock, so they can be compared.
    double now() { return juce::Time::getMillisecondCounterHiRes(); }

    class InputConnection;
}

// Connections hold it by shared_ptr, so it outlives the system object that opened them if need be.
// Everything in it is read and written under lock.
struct VirtualMidiSystem::Hub
{
    struct Port
    {
        juce::String name;
        juce::String clientName;
        bool isInput = false;
        bool plugged = true;
        int generation = 0; // changes at every unplug: connections of an older one are dead
        bool refuseOpen = false;
        bool throwOnOpen = false;
        bool refuseSends = false;
        MessageHandler handler;
        OtherSenders otherSenders;

        // The programs' open outputs, by connection: who could send to the device.
        struct Writer
        {
            int program;
            juce::String clientName;
            int generation;
        };

        // An entry outlasts an unplug and goes only when its OutputConnection is destroyed; until
        // then its old generation keeps it out of getOtherSenders().
        std::map<int, Writer> writers;
        std::vector<ReceivedMessage> received;
        // Not owned: each connection takes itself out in its destructor, under the hub's lock,
        // before its memory goes.
        std::vector<InputConnection*> inputConnections;
        // Connections that an unplug has killed still count until they are destroyed.
        int numOpenConnections = 0;
    };

    mutable std::mutex lock;
    Availability availability;
    bool portsServeOneProgram = false;
    // Unplugging only marks a port, so its id, settings and received messages are still there when
    // it is plugged in again.
    std::map<PortId, Port> ports;
    PortId nextId = 1;
    int nextConnection = 1;
    // Starts at 1 because 0 is the program of a system made with the public constructor.
    int nextProgram = 1;

    // The caller must hold lock, and keep it for as long as it uses the pointer.
    Port* find (PortId id)
    {
        const auto it = ports.find (id);
        return it != ports.end() ? &it->second : nullptr;
    }

    static juce::String identifierFor (PortId id) { return "virtual-" + juce::String (id); }
    // "virtual-12" gives 12; an identifier without the prefix gives 0, which no port has, since
    // ids start at 1.
    static PortId idFrom (const juce::String& identifier) { return identifier.fromFirstOccurrenceOf ("virtual-", false, false).getIntValue(); }
};

namespace
{
    using Hub = VirtualMidiSystem::Hub;

    /** An open input: delivers queued messages on a thread of its own once started. */
    class InputConnection final : public MidiInputPort
    {
    public:
        InputConnection (std::shared_ptr<Hub> hubToUse, VirtualMidiSystem::PortId portToUse, int generationToUse,
                         const juce::String& portName, Callback& callbackToUse)
            : hub (std::move (hubToUse)), port (portToUse), generation (generationToUse), name (portName), callback (callbackToUse)
        {
            // Started in the body, when the locks and the queue exist, because run() uses them at
            // once.
            thread = std::thread ([this] { run(); });
        }

        ~InputConnection() override
        {
            stop();

            {
                const std::lock_guard<std::mutex> sl (queueLock);
                // Set under queueLock, so that run() cannot find it false and then fall asleep
                // after the notification has passed.
                shouldExit = true;
            }

            queueChanged.notify_all();
            thread.join();

            // Taken only after the join: the thread may need this lock in isLive(), and waiting
            // for it with the lock held would deadlock.
            const std::lock_guard<std::mutex> sl (hub->lock);

            if (auto* p = hub->find (port))
            {
                p->inputConnections.erase (std::find (p->inputConnections.begin(), p->inputConnections.end(), this));
                --p->numOpenConnections;
            }
        }

        juce::String getName() const override { return name; }

        // Messages that fall due before this are taken off the queue and dropped, not kept for
        // later.
        void start() override
        {
            const std::lock_guard<std::mutex> sl (deliveryLock);
            started = true;
        }

        void stop() override
        {
            // Waits for a delivery in progress, so that none follows.
            const std::lock_guard<std::mutex> sl (deliveryLock);
            started = false;
        }

        /** Called with the hub locked. */
        void enqueue (const juce::MidiMessage& message, double dueTimeMs)
        {
            {
                const std::lock_guard<std::mutex> sl (queueLock);
                // Keeps the queue sorted by due time, with equal times in order of arrival: into
                // 10, 20, 30 a new 20 goes between the old 20 and 30.
                auto position = std::upper_bound (queue.begin(), queue.end(), dueTimeMs,
                                                  [] (double t, const Pending& p) { return t < p.dueTimeMs; });
                queue.insert (position, { message, dueTimeMs });
            }

            // The new message may be due before the one the thread is waiting for, so the wait has
            // to be worked out afresh.
            queueChanged.notify_all();
        }

    private:
        struct Pending
        {
            juce::MidiMessage message;
            double dueTimeMs;
        };

        // Holds queueLock except while it delivers. Each wake-up goes back to the top, so a
        // spurious one does no harm, and messages still queued at exit are dropped.
        void run()
        {
            std::unique_lock<std::mutex> ul (queueLock);

            for (;;)
            {
                if (shouldExit)
                    return;

                if (queue.empty())
                {
                    queueChanged.wait (ul);
                    continue;
                }

                const auto waitMs = queue.front().dueTimeMs - now();

                if (waitMs > 0)
                {
                    // If the front is due in 50 ms and a message due at once arrives after 10 ms,
                    // the wait ends early, the new one is delivered, and the thread waits for what
                    // is left of the 50 ms.
                    queueChanged.wait_for (ul, std::chrono::duration<double, std::milli> (waitMs));
                    continue;
                }

                const auto message = queue.front().message;
                queue.pop_front();
                // Released before the callback: enqueue() runs with the hub locked, so a slow
                // callback would otherwise hold up the whole hub, and one that triggers
                // sendFromDevice() on this port would deadlock.
                ul.unlock();

                {
                    const std::lock_guard<std::mutex> sl (deliveryLock);

                    // Judged when the message falls due, not when it was queued: one still waiting
                    // at an unplug is lost, even if the port is back by then.
                    if (started && isLive())
                        callback.handleIncomingMidiMessage (this, message);
                }

                ul.lock();
            }
        }

        // Lets go of the hub's lock before the callback starts, so a delivery that has just passed
        // this test may still finish after an unplug.
        bool isLive() const
        {
            const std::lock_guard<std::mutex> sl (hub->lock);
            auto* p = hub->find (port);
            return p != nullptr && p->plugged && p->generation == generation;
        }

        const std::shared_ptr<Hub> hub;
        const VirtualMidiSystem::PortId port;
        const int generation;
        const juce::String name;
        Callback& callback;

        // Guards started and stays held through the callback, which is what makes stop() wait. A
        // callback must therefore not stop or destroy its own connection.
        std::mutex deliveryLock;
        bool started = false;

        // Guards the queue and shouldExit.
        std::mutex queueLock;
        std::condition_variable queueChanged;
        std::deque<Pending> queue;
        bool shouldExit = false;

        std::thread thread;
    };

    /** An open output: hands every message to the device while its port stays plugged. */
    class OutputConnection final : public MidiOutputPort
    {
    public:
        /** Called with the hub locked. */
        OutputConnection (std::shared_ptr<Hub> hubToUse, VirtualMidiSystem::PortId portToUse, int generationToUse, int connectionToBe)
            : hub (std::move (hubToUse)), port (portToUse), generation (generationToUse), connection (connectionToBe)
        {
        }

        // Takes the hub's lock, so the connection must not be destroyed while the same thread
        // holds it. From here on other programs no longer see this sender.
        ~OutputConnection() override
        {
            const std::lock_guard<std::mutex> sl (hub->lock);

            if (auto* p = hub->find (port))
            {
                --p->numOpenConnections;
                p->writers.erase (connection);
            }
        }

        bool sendMessageNow (const juce::MidiMessage& message) override
        {
            VirtualMidiSystem::MessageHandler handler;
            // Taken once, so that the record and the handler get the same time.
            const auto time = now();

            {
                const std::lock_guard<std::mutex> sl (hub->lock);
                auto* p = hub->find (port);

                // The device has gone, or the system will not take the message: it goes nowhere,
                // and the sender is told, as a real system's failed write tells it.
                if (p == nullptr || ! p->plugged || p->generation != generation || p->refuseSends)
                    return false;

                // Recorded before the handler runs, so a handler that calls getReceived() finds
                // the message there.
                p->received.push_back ({ message, time });
                // Copied so that it can be called with the hub unlocked: a handler that answers
                // through sendFromDevice() needs that lock.
                handler = p->handler;
            }

            if (handler)
                handler (message, time);

            return true;
        }

    private:
        const std::shared_ptr<Hub> hub;
        const VirtualMidiSystem::PortId port;
        const int generation;
        const int connection;
    };
}

//==============================================================================
VirtualMidiSystem::VirtualMidiSystem (PortNaming namingToUse)
    : naming (namingToUse), hub (std::make_shared<Hub>())
{
}

VirtualMidiSystem::VirtualMidiSystem (PortNaming namingToUse, std::shared_ptr<Hub> hubToShare, int programToBe, juce::String clientNameToUse)
    : naming (namingToUse), hub (std::move (hubToShare)), program (programToBe), clientName (std::move (clientNameToUse))
{
}

VirtualMidiSystem::~VirtualMidiSystem() = default;

// The number tells the programs apart in getOtherSenders(), even if two use the same client name.
std::shared_ptr<VirtualMidiSystem> VirtualMidiSystem::createOtherProgram (const juce::String& otherClientName) const
{
    int otherProgram = 0;

    {
        const std::lock_guard<std::mutex> sl (hub->lock);
        otherProgram = hub->nextProgram++;
    }

    // Made with new because the constructor is private, out of std::make_shared's reach.
    return std::shared_ptr<VirtualMidiSystem> (new VirtualMidiSystem (naming, hub, otherProgram, otherClientName));
}

VirtualMidiSystem::PortId VirtualMidiSystem::addInput (const juce::String& name, const juce::String& clientName)
{
    const std::lock_guard<std::mutex> sl (hub->lock);
    const auto id = hub->nextId++;
    auto& port = hub->ports[id];
    port.name = name;
    port.clientName = clientName;
    port.isInput = true;
    return id;
}

// isInput keeps its default of false, which makes this an output. Without a handler, messages are
// only recorded.
VirtualMidiSystem::PortId VirtualMidiSystem::addOutput (const juce::String& name, MessageHandler handler, const juce::String& clientName)
{
    const std::lock_guard<std::mutex> sl (hub->lock);
    const auto id = hub->nextId++;
    auto& port = hub->ports[id];
    port.name = name;
    port.clientName = clientName;
    port.handler = std::move (handler);
    return id;
}

void VirtualMidiSystem::unplug (PortId id)
{
    const std::lock_guard<std::mutex> sl (hub->lock);

    // Unplugging an absent port changes nothing, so the generation rises once for each real
    // unplug.
    if (auto* p = hub->find (id); p != nullptr && p->plugged)
    {
        p->plugged = false;
        // A connection opened at generation 0 stays dead after a replug: the port is plugged
        // again, but at generation 1.
        ++p->generation;
        p->otherSenders.clear();
    }
}

void VirtualMidiSystem::plug (PortId id)
{
    const std::lock_guard<std::mutex> sl (hub->lock);

    if (auto* p = hub->find (id))
        p->plugged = true;
}

// Looked at only when a port is opened, so connections already open carry on.
void VirtualMidiSystem::setOpenRefused (PortId id, bool shouldRefuse)
{
    const std::lock_guard<std::mutex> sl (hub->lock);

    if (auto* p = hub->find (id))
        p->refuseOpen = shouldRefuse;
}

void VirtualMidiSystem::setPortsServeOneProgram (bool shouldServeOne)
{
    const std::lock_guard<std::mutex> sl (hub->lock);
    hub->portsServeOneProgram = shouldServeOne;
}

bool VirtualMidiSystem::portsServeOneProgram() const
{
    const std::lock_guard<std::mutex> sl (hub->lock);
    return hub->portsServeOneProgram;
}

// Looked at on every send, so it also takes hold of connections already open.
void VirtualMidiSystem::setSendRefused (PortId id, bool shouldRefuse)
{
    const std::lock_guard<std::mutex> sl (hub->lock);

    if (auto* p = hub->find (id))
        p->refuseSends = shouldRefuse;
}

void VirtualMidiSystem::setOpenThrows (PortId id, bool shouldThrow)
{
    const std::lock_guard<std::mutex> sl (hub->lock);

    if (auto* p = hub->find (id))
        p->throwOnOpen = shouldThrow;
}

void VirtualMidiSystem::setOtherSenders (PortId id, const OtherSenders& senders)
{
    const std::lock_guard<std::mutex> sl (hub->lock);

    if (auto* p = hub->find (id))
        p->otherSenders = senders;
}

void VirtualMidiSystem::sendFromDevice (PortId id, const juce::MidiMessage& message, double delayMs)
{
    // Holding this lock keeps the listed connections alive during the loop, since their
    // destructors need it to unregister.
    const std::lock_guard<std::mutex> sl (hub->lock);

    if (auto* p = hub->find (id); p != nullptr && p->plugged)
        for (auto* connection : p->inputConnections)
            connection->enqueue (message, now() + delayMs);
}

// Returns a copy, which the caller can go through while further messages arrive; an unknown id
// gives an empty list.
std::vector<VirtualMidiSystem::ReceivedMessage> VirtualMidiSystem::getReceived (PortId id) const
{
    const std::lock_guard<std::mutex> sl (hub->lock);
    const auto it = hub->ports.find (id);
    return it != hub->ports.end() ? it->second.received : std::vector<ReceivedMessage>();
}

void VirtualMidiSystem::clearReceived (PortId id)
{
    const std::lock_guard<std::mutex> sl (hub->lock);

    if (auto* p = hub->find (id))
        p->received.clear();
}

int VirtualMidiSystem::getNumOpenConnections (PortId id) const
{
    const std::lock_guard<std::mutex> sl (hub->lock);
    const auto it = hub->ports.find (id);
    return it != hub->ports.end() ? it->second.numOpenConnections : 0;
}

//==============================================================================
namespace
{
    juce::Array<juce::MidiDeviceInfo> listPorts (Hub& hub, bool inputs)
    {
        const std::lock_guard<std::mutex> sl (hub.lock);
        juce::Array<juce::MidiDeviceInfo> result;

        if (! hub.availability.isOpen)
            return result;

        // The map runs by id, so ports are listed in the order they were added. Two may share a
        // name; the identifier tells them apart.
        for (const auto& [id, port] : hub.ports)
            if (port.isInput == inputs && port.plugged)
                result.add ({ port.name, Hub::identifierFor (id) });

        return result;
    }
}

void VirtualMidiSystem::setAvailability (const Availability& newAvailability)
{
    const std::lock_guard<std::mutex> sl (hub->lock);
    hub->availability = newAvailability;
}

MidiSystem::Availability VirtualMidiSystem::getAvailability()
{
    const std::lock_guard<std::mutex> sl (hub->lock);
    return hub->availability;
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiSystem::getInputs()
{
    return listPorts (*hub, true);
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiSystem::getOutputs()
{
    return listPorts (*hub, false);
}

std::unique_ptr<MidiInputPort> VirtualMidiSystem::openInput (const juce::MidiDeviceInfo& device,
                                                             MidiInputPort::Callback& callback)
{
    const auto id = Hub::idFrom (device.identifier);
    juce::String name;
    int generation = 0;

    {
        const std::lock_guard<std::mutex> sl (hub->lock);
        auto* p = hub->find (id);

        // The count does not say who holds the port, so in one-program mode a second opening by
        // the same program is refused as well.
        if (p == nullptr || ! p->isInput || ! p->plugged || p->refuseOpen || ! hub->availability.isOpen
            || (hub->portsServeOneProgram && p->numOpenConnections > 0))
            return {};

        // Comes after the refusals: a port set both to refuse and to throw returns nothing.
        if (p->throwOnOpen)
            throw std::runtime_error ("virtual MIDI input refused with an exception");

        name = p->name;
        generation = p->generation;
    }

    // Carries the generation read under the lock above. If the port is unplugged before the
    // connection is registered below, the numbers differ and the connection never delivers, even
    // after a replug.
    auto connection = std::make_unique<InputConnection> (hub, id, generation, name, callback);

    const std::lock_guard<std::mutex> sl (hub->lock);

    if (auto* p = hub->find (id))
    {
        p->inputConnections.push_back (connection.get());
        ++p->numOpenConnections;
    }

    return connection;
}

std::unique_ptr<MidiOutputPort> VirtualMidiSystem::openOutput (const juce::MidiDeviceInfo& device)
{
    const auto id = Hub::idFrom (device.identifier);
    // One lock covers the test and the registration; the OutputConnection made under it starts no
    // thread and takes no lock in its constructor.
    const std::lock_guard<std::mutex> sl (hub->lock);
    auto* p = hub->find (id);

    if (p == nullptr || p->isInput || ! p->plugged || p->refuseOpen || ! hub->availability.isOpen
        || (hub->portsServeOneProgram && p->numOpenConnections > 0))
        return {};

    if (p->throwOnOpen)
        throw std::runtime_error ("virtual MIDI output refused with an exception");

    ++p->numOpenConnections;
    const auto connection = hub->nextConnection++;
    // Tells other programs' getOtherSenders() who holds the port, and since which plugging.
    p->writers[connection] = { program, clientName, p->generation };
    return std::make_unique<OutputConnection> (hub, id, p->generation, connection);
}

OtherSenders VirtualMidiSystem::getOtherSenders (const juce::MidiDeviceInfo& output)
{
    const std::lock_guard<std::mutex> sl (hub->lock);

    OtherSenders senders;

    if (auto* p = hub->find (Hub::idFrom (output.identifier)); p != nullptr && p->plugged)
    {
        // Begins with the senders set from the device side, then adds real connections. If
        // programs 0 and 1 both hold the port and 0 asks, only 1's client name is added.
        senders = p->otherSenders;

        // A connection made before the port was unplugged went with it.
        for (const auto& [connection, writer] : p->writers)
            if (writer.program != program && writer.generation == p->generation)
                senders.addIfNotAlreadyThere (OtherSender (writer.clientName));
    }

    return senders;
}

bool VirtualMidiSystem::isPortFor (const juce::String& wantedName, const juce::MidiDeviceInfo& device)
{
    if (naming == PortNaming::exact)
        return MidiSystem::isPortFor (wantedName, device);

    // Stays empty for a port that is unplugged or unknown, and the Linux rule then gets no client
    // name to go by.
    juce::String clientName;

    {
        const std::lock_guard<std::mutex> sl (hub->lock);

        // Like a sequencer, it can tell the client of a port only while the port is there.
        if (auto* p = hub->find (Hub::idFrom (device.identifier)); p != nullptr && p->plugged)
            clientName = p->clientName;
    }

    return LinuxPortNames::isPortFor (wantedName, device.name, clientName);
}

// Gets a bare name and no device, so there is no port to look up and no lock to take.
bool VirtualMidiSystem::isPortNameFor (const juce::String& wantedName, const juce::String& portName) const
{
    if (naming == PortNaming::exact)
        return MidiSystem::isPortNameFor (wantedName, portName);

    return LinuxPortNames::isPortNameFor (wantedName, portName);
}
