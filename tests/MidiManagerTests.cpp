/*
 * Runs a MidiManager on simulated ports with a listener that records what reaches it, and checks
 * which ports open, where messages go and what news follows when ports vanish and return. With the
 * fixture, polling is done by hand: tick() runs one poll, which gathers news, and then dispatches
 * pending messages, which delivers it. Incoming MIDI may reach the listener on another thread, so
 * the recorder locks its messages. Other tests let the manager's timer run, or supply a port
 * system or update lock of their own.
 */
#include "emulator/VirtualMidiSystem.h"
#include "midi/MidiManager.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace
{
    using PortId = VirtualMidiSystem::PortId;

    // One piece of news as the listener got it. Names are compared in order, so a list of A and B
    // differs from one of B and A.
    struct PresenceEvent
    {
        juce::String kind;
        juce::StringArray names;

        bool operator== (const PresenceEvent& other) const { return kind == other.kind && names == other.names; }
    };

    // Lets gtest print readable events when a comparison fails. It must stay in the namespace of
    // PresenceEvent, where argument-dependent lookup finds it.
    std::ostream& operator<< (std::ostream& os, const PresenceEvent& e)
    {
        return os << e.kind << " [" << e.names.joinIntoString (",") << "]";
    }

    // Two records with different rules: messages may be added from an input's thread and are
    // guarded by the lock, while presence has no lock, and tests read and clear it directly on
    // their own thread.
    class RecordingListener : public MidiManager::Listener
    {
    public:
        void midiMessageReceived (MidiInputPort* source, const juce::MidiMessage& message) override
        {
            const std::lock_guard<std::mutex> sl (lock);
            // The message is copied into the record, so nothing here depends on the reference
            // after the call returns. The source is kept as a bare pointer.
            messages.push_back ({ source, message });
        }

        void midiInputDeviceDisconnected (juce::StringArray names) override { presence.push_back ({ "input gone", names }); }
        void midiOutputDeviceDisconnected (juce::StringArray names) override { presence.push_back ({ "output gone", names }); }
        void midiInputDeviceReconnected (juce::StringArray names) override { presence.push_back ({ "input back", names }); }
        void midiOutputDeviceReconnected (juce::StringArray names) override { presence.push_back ({ "output back", names }); }

        size_t numMessages() const
        {
            const std::lock_guard<std::mutex> sl (lock);
            return messages.size();
        }

        /** The source and raw bytes of each message, in arrival order. */
        std::vector<std::pair<MidiInputPort*, std::vector<juce::uint8>>> received() const
        {
            // Copies everything out under the lock, so that the caller can sort and compare while
            // input still arrives. The source pointers stay usable only as long as their ports
            // exist.
            const std::lock_guard<std::mutex> sl (lock);
            std::vector<std::pair<MidiInputPort*, std::vector<juce::uint8>>> result;

            for (const auto& m : messages)
                result.push_back ({ m.source, { m.message.getRawData(), m.message.getRawData() + m.message.getRawDataSize() } });

            return result;
        }

        std::vector<PresenceEvent> presence;

    private:
        struct Received
        {
            MidiInputPort* source;
            juce::MidiMessage message;
        };

        // Mutable, so that the const readers can take it too.
        mutable std::mutex lock;
        std::vector<Received> messages;
    };

    const juce::MidiMessage noteOn = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);

    // Messages are compared by their raw bytes, which leaves their time stamps out of the
    // comparison.
    std::vector<juce::uint8> bytesOf (const juce::MidiMessage& m)
    {
        return { m.getRawData(), m.getRawData() + m.getRawDataSize() };
    }

    // Kept apart from testing::Test so that a test can also build one as a plain local object, as
    // PresenceSequences does for each of its sequences.
    struct ManagerFixture
    {
        ManagerFixture()
        {
            manager->addListener (&listener);
        }

        ~ManagerFixture()
        {
            // The listener is declared after the manager and so is destroyed before it; left
            // registered, the manager would hold a dangling pointer. The manager is null when a
            // test has already let it go.
            if (manager != nullptr)
                manager->removeListener (&listener);
        }

        // One poll and the delivery of its news. The two are separate steps: calling
        // timerCallback() alone gathers news without the listener hearing of it.
        void tick()
        {
            manager->timerCallback();
            MessageLoop::dispatchPending();
        }

        std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
        // With polling by hand, a vanished port is noticed at the moment the test chooses, and not
        // whenever a timer happens to fire.
        MidiManager::Ptr manager = new MidiManager (system, MidiManager::Polling::byHand);
        RecordingListener listener;
    };

    struct MidiManagerTest : public testing::Test,
                             public ManagerFixture
    {
    };
}

//==============================================================================
struct OpenCase
{
    const char* description;
    // Each name is added both as an input and as an output, in this order, so one row checks both
    // directions.
    std::vector<const char*> listed;
    const char* requested;
    std::vector<int> expectedOpen; // indices into `listed`
};

// Names each case by its description, so that the tests' names stay the same from run to run.
static void PrintTo (const OpenCase& c, std::ostream* stream)
{
    *stream << c.description;
}

class MidiManagerOpen : public MidiManagerTest,
                        public testing::WithParamInterface<OpenCase>
{
};

TEST_P (MidiManagerOpen, OpensExactlyThePortsListedUnderTheWholeName)
{
    const auto& c = GetParam();
    std::vector<PortId> inputs, outputs;

    // The ids are stored in the order of the names, so index i means the same port in listed,
    // inputs and outputs.
    for (auto* name : c.listed)
    {
        inputs.push_back (system->addInput (name));
        outputs.push_back (system->addOutput (name));
    }

    manager->openInputDevice (c.requested);
    manager->openOutputDevice (c.requested);

    for (size_t i = 0; i < c.listed.size(); ++i)
    {
        // An index given in expectedOpen stands for exactly one connection, so opening a port
        // twice fails as well. For "listed twice", { 0, 2 } gives 1, 0 and 1.
        const auto expected = std::count (c.expectedOpen.begin(), c.expectedOpen.end(), (int) i) > 0 ? 1 : 0;
        EXPECT_EQ (system->getNumOpenConnections (inputs[i]), expected) << c.description << ", input " << i;
        EXPECT_EQ (system->getNumOpenConnections (outputs[i]), expected) << c.description << ", output " << i;
    }
}

// A name must match as a whole, in letter case and blanks too, and every port bearing it is
// opened. The last row lists no ports, so it checks only that asking for an absent name is
// harmless.
INSTANTIATE_TEST_SUITE_P (Names, MidiManagerOpen, testing::Values (
    OpenCase { "exact name", { "Other", "Tarvik Halvorn MIDI" }, "Tarvik Halvorn MIDI", { 1 } },
    OpenCase { "listed twice", { "Tarvik Halvorn MIDI", "Other", "Tarvik Halvorn MIDI" }, "Tarvik Halvorn MIDI", { 0, 2 } },
    OpenCase { "letter case differs", { "Tarvik Halvorn MIDI" }, "tarvik halvorn midi", {} },
    OpenCase { "trailing blank requested", { "Tarvik Halvorn MIDI" }, "Tarvik Halvorn MIDI ", {} },
    OpenCase { "trailing blank listed", { "Tarvik Halvorn MIDI " }, "Tarvik Halvorn MIDI", {} },
    OpenCase { "prefix only", { "Tarvik Halvorn MIDI 2" }, "Tarvik Halvorn MIDI", {} },
    OpenCase { "not listed", {}, "Tarvik Halvorn MIDI", {} }));

TEST_F (MidiManagerTest, SecondOpenOfAnOpenNameOpensOnlyWhatIsNotOpenYet)
{
    const auto in = system->addInput ("A");
    const auto out = system->addOutput ("A");

    // The second round finds both ports open already and must not add a connection, which the
    // counts of 1 at the end show.
    for (int i = 0; i < 2; ++i)
    {
        manager->openInputDevice ("A");
        manager->openOutputDevice ("A");
    }

    // A port listed later under the same name is opened by a repeated open, as the controller
    // back from its restart is beside another of its name; the open one is not opened twice.
    const auto laterOut = system->addOutput ("A");
    manager->openOutputDevice ("A");
    manager->openOutputDevice ("A");

    EXPECT_EQ (system->getNumOpenConnections (in), 1);
    EXPECT_EQ (system->getNumOpenConnections (out), 1);
    EXPECT_EQ (system->getNumOpenConnections (laterOut), 1);
}

TEST_F (MidiManagerTest, RefusedOrThrowingPortIsSkippedAndTheNextOfTheNameStillOpens)
{
    // The failing port of each pair is added before the good one, so giving up at the first
    // failure would leave the good one closed. The output refuses and the input throws, which
    // covers both ways of failing.
    const auto refusedOut = system->addOutput ("A");
    const auto goodOut = system->addOutput ("A");
    const auto throwingIn = system->addInput ("A");
    const auto goodIn = system->addInput ("A");
    system->setOpenRefused (refusedOut, true);
    system->setOpenThrows (throwingIn, true);

    manager->openOutputDevice ("A");
    manager->openInputDevice ("A");

    EXPECT_EQ (system->getNumOpenConnections (refusedOut), 0);
    EXPECT_EQ (system->getNumOpenConnections (goodOut), 1);
    EXPECT_EQ (system->getNumOpenConnections (throwingIn), 0);
    EXPECT_EQ (system->getNumOpenConnections (goodIn), 1);
}

TEST_F (MidiManagerTest, SendsReachEveryOpenOutputOfTheNameInOpeningOrder)
{
    std::vector<int> order;
    // Each callback notes its own number, which shows the order across ports; the per-port records
    // alone could not. B is added between the two, so a send by name must pass over it.
    const auto first = system->addOutput ("A", [&] (const juce::MidiMessage&, double) { order.push_back (1); });
    const auto other = system->addOutput ("B");
    const auto second = system->addOutput ("A", [&] (const juce::MidiMessage&, double) { order.push_back (2); });
    manager->openOutputDevice ("A");
    manager->openOutputDevice ("B");

    manager->sendMessageToOutput ("A", noteOn);
    manager->sendMessageToOutput ("C", noteOn); // no such output: dropped silently

    EXPECT_EQ (order, (std::vector<int> { 1, 2 }));
    ASSERT_EQ (system->getReceived (first).size(), 1u);
    EXPECT_EQ (bytesOf (system->getReceived (first)[0].message), bytesOf (noteOn));
    EXPECT_EQ (system->getReceived (second).size(), 1u);
    EXPECT_TRUE (system->getReceived (other).empty());

    manager->sendMessageToAllOutputs (noteOn);

    // One message by name and one to all make 2 on each A port; B has only the one sent to all.
    EXPECT_EQ (system->getReceived (first).size(), 2u);
    EXPECT_EQ (system->getReceived (other).size(), 1u);
    EXPECT_EQ (system->getReceived (second).size(), 2u);
}

// Opens are not counted: after two opens a single close ends the connection, and a later send to
// the name reaches nothing until somebody opens it again.
TEST_F (MidiManagerTest, ACloseFromOneClientClosesThePortForEveryClient)
{
    const auto out = system->addOutput ("A");

    manager->openOutputDevice ("A"); // one client
    manager->openOutputDevice ("A"); // another client
    manager->closeOutputDevice ("A"); // the first one is done with it
    manager->sendMessageToOutput ("A", noteOn);

    EXPECT_EQ (system->getNumOpenConnections (out), 0);
    EXPECT_TRUE (system->getReceived (out).empty());

    manager->openOutputDevice ("A");
    manager->sendMessageToOutput ("A", noteOn);
    EXPECT_EQ (system->getReceived (out).size(), 1u);
}

TEST_F (MidiManagerTest, InputAndOutputOfOneNameAreIndependent)
{
    const auto in = system->addInput ("A");
    const auto out = system->addOutput ("A");
    manager->openInputDevice ("A");
    manager->openOutputDevice ("A");

    manager->closeOutputDevice ("A");
    system->sendFromDevice (in, noteOn);

    EXPECT_EQ (system->getNumOpenConnections (out), 0);
    EXPECT_EQ (system->getNumOpenConnections (in), 1);
    // Waits for the message, so the test does not rely on delivery being finished when
    // sendFromDevice() returns.
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return listener.numMessages() == 1; }));
}

TEST_F (MidiManagerTest, OutputAvailabilityFollowsTheSystemListNotTheOpenPorts)
{
    const auto out = system->addOutput ("A");
    EXPECT_TRUE (manager->isOutputDeviceAvailable ("A")); // listed, never opened
    EXPECT_FALSE (manager->isOutputDeviceAvailable ("a"));

    manager->openOutputDevice ("A");
    system->unplug (out);
    // No poll has run since the port was unplugged, so the manager has not closed it yet; the
    // answer has to come from the current list.
    EXPECT_FALSE (manager->isOutputDeviceAvailable ("A")); // open, gone, not yet polled
}

TEST_F (MidiManagerTest, EveryCompleteMessageReachesEachListenerOnceWithItsSource)
{
    RecordingListener second;
    // The fixture has registered this listener already. A second registration would deliver each
    // message twice and break the exact count of 2 below.
    manager->addListener (&listener); // already registered: no second registration
    manager->addListener (&second);
    manager->removeListener (&second);
    manager->removeListener (&second); // not registered: no change
    manager->addListener (&second);

    const auto a1 = system->addInput ("A");
    const auto a2 = system->addInput ("A");
    manager->openInputDevice ("A");

    const auto sysex = juce::MidiMessage::createSysExMessage ("\x01\x02", 2);
    system->sendFromDevice (a1, noteOn);
    system->sendFromDevice (a2, sysex);

    // First waits for at least two messages each, then dispatches whatever is still pending, so
    // that a surplus delivery is in the record before the exact counts are checked.
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return listener.numMessages() >= 2 && second.numMessages() >= 2; }));
    MessageLoop::dispatchPending();
    EXPECT_EQ (listener.numMessages(), 2u);
    EXPECT_EQ (second.numMessages(), 2u);

    // Both ports of the name deliver, told apart by their source; SysEx goes on unfiltered.
    auto got = listener.received();
    // The two ports may deliver in either order, so the messages are sorted by size: the note has
    // 3 bytes, and the SysEx has 4, its two data bytes between the start and end bytes.
    std::sort (got.begin(), got.end(), [] (const auto& x, const auto& y) { return x.second.size() < y.second.size(); });
    ASSERT_EQ (got.size(), 2u);
    EXPECT_EQ (got[0].second, bytesOf (noteOn));
    EXPECT_EQ (got[1].second, bytesOf (sysex));
    EXPECT_NE (got[0].first, got[1].first);
    EXPECT_EQ (got[0].first->getName(), "A");

    // This listener is local to the test and dies before the fixture's manager, so it has to be
    // taken off first.
    manager->removeListener (&second);
}

//==============================================================================
TEST_F (MidiManagerTest, VanishedPortsAreClosedAwaitedReopenedAndReportedInOrder)
{
    const auto in = system->addInput ("Tarvik Halvorn MIDI");
    const auto out = system->addOutput ("Tarvik Halvorn MIDI");
    manager->openInputDevice ("Tarvik Halvorn MIDI");
    manager->openOutputDevice ("Tarvik Halvorn MIDI");

    system->unplug (in);
    system->unplug (out);
    // The poll finds both open ports missing from the list, closes them and keeps their names as
    // awaited.
    tick();

    const juce::StringArray name ("Tarvik Halvorn MIDI");
    // Compared as a sequence: news of inputs comes before news of outputs, and the same holds for
    // the return below.
    EXPECT_EQ (listener.presence, (std::vector<PresenceEvent> { { "input gone", name }, { "output gone", name } }));
    EXPECT_EQ (system->getNumOpenConnections (in), 0);
    EXPECT_EQ (system->getNumOpenConnections (out), 0);

    listener.presence.clear();
    tick(); // still gone: no news
    EXPECT_TRUE (listener.presence.empty());

    system->plug (in);
    system->plug (out);
    tick();

    EXPECT_EQ (listener.presence, (std::vector<PresenceEvent> { { "input back", name }, { "output back", name } }));
    EXPECT_EQ (system->getNumOpenConnections (in), 1);
    EXPECT_EQ (system->getNumOpenConnections (out), 1);

    // The reopened input is started: messages flow again.
    system->sendFromDevice (in, noteOn);
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return listener.numMessages() == 1; }));

    // Once reported back, the name is watched as an open one again, so a further poll has nothing
    // to tell.
    listener.presence.clear();
    tick(); // no longer awaited
    EXPECT_TRUE (listener.presence.empty());
}

TEST_F (MidiManagerTest, PresenceSequences)
{
    // An action, followed by one tick, then what that tick must have reported and left open. An
    // empty action stands for a poll with nothing changed.
    struct Step
    {
        std::function<void()> action;
        std::vector<PresenceEvent> expectedNews;
        int expectedOpenOutputs; // connections on the first "A" output after the step
    };

    const juce::StringArray a ("A");

    struct Sequence
    {
        const char* description;
        // A function and not a ready list, because the actions need the fixture and port ids,
        // which are made anew for each sequence. The ids are out and twin, two outputs both named
        // "A".
        std::function<std::vector<Step> (ManagerFixture&, PortId, PortId)> steps;
    };

    const std::vector<Sequence> sequences {
        { "gone and back within one poll period is not noticed",
          [] (ManagerFixture& t, PortId out, PortId) -> std::vector<Step> {
              // Polls compare the list as it is at that moment, so a port that is back by then was
              // never missing, and its connection stays.
              return { { [&t, out] { t.system->unplug (out); t.system->plug (out); }, {}, 1 } };
          } },
        { "closed by request, then unplugged and plugged: no news, not reopened",
          [] (ManagerFixture& t, PortId out, PortId) -> std::vector<Step> {
              // A close by request while the port is present ends the watch on the name, so
              // neither its going nor its return is news.
              return { { [&t] { t.manager->closeOutputDevice ("A"); }, {}, 0 },
                       { [&t, out] { t.system->unplug (out); }, {}, 0 },
                       { [&t, out] { t.system->plug (out); }, {}, 0 } };
          } },
        { "an awaited name closed by request is still reopened when it returns",
          [a] (ManagerFixture& t, PortId out, PortId twin) -> std::vector<Step> {
              // Here the name was already awaited when the close came. The close finds no open
              // port and does not end the wait, so the return still reopens it.
              return { { [&t, out, twin] { t.system->unplug (out); t.system->unplug (twin); }, { { "output gone", a } }, 0 },
                       { [&t] { t.manager->closeOutputDevice ("A"); }, {}, 0 },
                       { [&t, out] { t.system->plug (out); }, { { "output back", a } }, 1 } };
          } },
        { "one of two same-named ports gone: reported, both closed, the other reopened; both gone: reported once",
          [a] (ManagerFixture& t, PortId out, PortId twin) -> std::vector<Step> {
              // The first poll misses out, so both ports of the name are closed. The second finds
              // twin still listed and reopens it, while out stays at 0 because it is unplugged.
              // The third misses twin, and the name is reported gone again.
              return { { [&t, out] { t.system->unplug (out); }, { { "output gone", a } }, 0 },
                       { [] {}, { { "output back", a } }, 0 },
                       { [&t, twin] { t.system->unplug (twin); }, { { "output gone", a } }, 0 } };
          } },
        { "a failed reopen is reported back once and not retried",
          [a] (ManagerFixture& t, PortId out, PortId twin) -> std::vector<Step> {
              // The name counts as back because it is listed again, though its port refuses to
              // open. It is then no longer awaited, so lifting the refusal brings neither news nor
              // a connection.
              return { { [&t, out, twin] { t.system->unplug (out); t.system->unplug (twin); }, { { "output gone", a } }, 0 },
                       { [&t, out] { t.system->setOpenRefused (out, true); t.system->plug (out); }, { { "output back", a } }, 0 },
                       { [&t, out] { t.system->setOpenRefused (out, false); }, {}, 0 } };
          } },
        { "an awaited name reopened by a client is reported back and stays open",
          [a] (ManagerFixture& t, PortId out, PortId twin) -> std::vector<Step> {
              // The client opens the port before the poll sees it. The poll still has to report
              // the return, and must not add a second connection.
              return { { [&t, out, twin] { t.system->unplug (out); t.system->unplug (twin); }, { { "output gone", a } }, 0 },
                       { [&t, out] { t.system->plug (out); t.manager->openOutputDevice ("A"); }, { { "output back", a } }, 1 } };
          } },
    };

    for (const auto& sequence : sequences)
    {
        SCOPED_TRACE (sequence.description);
        // A new system, manager and listener for each sequence, so no awaited name or open port
        // carries over from the one before.
        ManagerFixture t;
        const auto out = t.system->addOutput ("A");
        const auto twin = t.system->addOutput ("A");
        // A listed port that nobody opened must not appear in any news.
        t.system->addOutput ("Never opened");
        t.manager->openOutputDevice ("A");

        int stepNumber = 0;

        for (const auto& step : sequence.steps (t, out, twin))
        {
            SCOPED_TRACE ("step " + std::to_string (++stepNumber));
            // Cleared before each step, so that the expectation holds the news of that step alone.
            t.listener.presence.clear();
            step.action();
            t.tick();
            EXPECT_EQ (t.listener.presence, step.expectedNews);
            EXPECT_EQ (t.system->getNumOpenConnections (out), step.expectedOpenOutputs);
        }
    }
}

TEST (MidiManagerPoll, RunsByItselfOnlyWhileAPortIsOpenOrAwaitedAndThenSeesAVanishAtOnce)
{
    auto system = std::make_shared<VirtualMidiSystem>();
    // Built without Polling::byHand, so the manager's own timer does the polling and the test only
    // runs the message loop.
    MidiManager::Ptr manager = new MidiManager (system);
    RecordingListener listener;
    manager->addListener (&listener);

    // Nothing to watch: an idle program does not wake for it.
    EXPECT_FALSE (manager->isTimerRunning());
    // A name that was not listed when asked for does not become awaited; otherwise the timer would
    // have to run for it.
    manager->openOutputDevice ("Port");
    EXPECT_FALSE (manager->isTimerRunning()) << "nothing listed, nothing opened";

    const auto out = system->addOutput ("Port");
    manager->openOutputDevice ("Port");
    EXPECT_TRUE (manager->isTimerRunning());

    // Running by itself, it notices the port go, and keeps watching for its return while the
    // name is awaited.
    system->unplug (out);
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return listener.presence.size() == 1; }, 2000));
    EXPECT_EQ (listener.presence[0], (PresenceEvent { "output gone", { "Port" } }));
    EXPECT_TRUE (manager->isTimerRunning());

    system->plug (out);
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return listener.presence.size() == 2; }, 2000));
    EXPECT_EQ (listener.presence[1], (PresenceEvent { "output back", { "Port" } }));

    manager->closeOutputDevice ("Port");
    // The timer stops within the close itself, once nothing is open or awaited, and not at some
    // later poll.
    EXPECT_FALSE (manager->isTimerRunning());

    manager->removeListener (&listener);
}

TEST_F (MidiManagerTest, NewsGatheredBeforeADeliveryArrivesInOneCallPerNotifier)
{
    const auto a = system->addOutput ("A");
    const auto b = system->addOutput ("B");
    manager->openOutputDevice ("A");
    manager->openOutputDevice ("B");

    system->unplug (a);
    // Two polls run with no dispatch between them, so the news of A is still undelivered when B is
    // found missing. Both names then reach the listener in one call, in the order they were
    // noticed.
    manager->timerCallback();
    system->unplug (b);
    manager->timerCallback();
    MessageLoop::dispatchPending();

    EXPECT_EQ (listener.presence, (std::vector<PresenceEvent> { { "output gone", juce::StringArray ("A", "B") } }));
}

TEST_F (MidiManagerTest, DestructionDropsUndeliveredNewsAndStopsInput)
{
    const auto in = system->addInput ("A");
    const auto out = system->addOutput ("A");
    manager->openInputDevice ("A");
    manager->openOutputDevice ("A");
    system->unplug (out);
    // Gathers the news of the lost output but does not deliver it, so it is still pending when the
    // manager goes.
    manager->timerCallback();

    // The fixture's listener is still registered at this point, so late news or a late message
    // would reach it and be recorded.
    manager = nullptr;
    system->sendFromDevice (in, noteOn);
    MessageLoop::dispatchPending();

    EXPECT_TRUE (listener.presence.empty());
    EXPECT_EQ (listener.numMessages(), 0u);
    EXPECT_EQ (system->getNumOpenConnections (in), 0);
}

// Some platforms' inputs only raise a flag when stopped, and a delivery already under way
// finishes while the input is deleted: it must still find the listener list whole.
TEST (MidiManagerDestruction, ADeliveryFinishingAsTheInputsGoFindsTheListenersStillThere)
{
    // Stands for an input whose last delivery ends during its deletion: stop() does nothing, and
    // the destructor makes the call. The callback it refers to must therefore outlive it.
    class LateInput final : public MidiInputPort
    {
    public:
        explicit LateInput (Callback& c) : callback (c) {}
        ~LateInput() override { callback.handleIncomingMidiMessage (this, noteOn); }

        juce::String getName() const override { return "A"; }
        void start() override {}
        void stop() override {}

    private:
        Callback& callback;
    };

    struct LateInputSystem final : public MidiSystem
    {
        juce::Array<juce::MidiDeviceInfo> getInputs() override { return { juce::MidiDeviceInfo ("A", "a") }; }
        juce::Array<juce::MidiDeviceInfo> getOutputs() override { return {}; }

        std::unique_ptr<MidiInputPort> openInput (const juce::MidiDeviceInfo&, MidiInputPort::Callback& callback) override
        {
            return std::make_unique<LateInput> (callback);
        }

        // No output is listed, so there is nothing to open and an empty pointer will do.
        std::unique_ptr<MidiOutputPort> openOutput (const juce::MidiDeviceInfo&) override { return {}; }
    };

    RecordingListener listener;
    MidiManager::Ptr manager = new MidiManager (std::make_shared<LateInputSystem>());
    manager->addListener (&listener);
    manager->openInputDevice ("A");

    // Destroying the manager destroys its input, whose destructor delivers the note. The listener
    // stays registered on purpose, since it is the one that must be found, and being declared
    // before the manager it outlives it.
    manager = nullptr;

    // start() delivers nothing, so the single message can only be the one from the destructor.
    EXPECT_EQ (listener.numMessages(), 1u);
}

//==============================================================================
// The input thread reads the listener list while the message thread changes it: once
// removeListener has returned, the listener must never be called again.
TEST_F (MidiManagerTest, ListenersComingAndGoingWhileInputArrivesOnAnotherThread)
{
    // Counts calls that arrive after its removal. The test sets removed only after
    // removeListener() has returned, so a call that sees the flag set came too late. Both members
    // are atomic because the sending thread reads what the test thread writes.
    struct GuardedListener : public MidiManager::Listener
    {
        void midiMessageReceived (MidiInputPort*, const juce::MidiMessage&) override
        {
            if (removed.load())
                callsAfterRemoval.fetch_add (1);
        }

        std::atomic<bool> removed { false };
        std::atomic<int> callsAfterRemoval { 0 };
    };

    const auto in = system->addInput ("A");
    manager->openInputDevice ("A");

    std::atomic<bool> keepSending { true };
    // Sends without pause, so that registrations and removals keep falling into the middle of
    // deliveries.
    std::thread device ([&] {
        while (keepSending)
            system->sendFromDevice (in, noteOn);
    });

    int violations = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;

    // Enough rounds, overlapping enough deliveries, to meet a delivery in progress many times.
    for (int round = 0; round < 300 || (listener.numMessages() < 2000 && juce::Time::getMillisecondCounter() < deadline); ++round)
    {
        auto guarded = std::make_unique<GuardedListener>();
        manager->addListener (guarded.get());
        // Gives the sending thread a chance to be inside a delivery to this listener when the
        // removal begins.
        std::this_thread::yield();
        manager->removeListener (guarded.get());
        guarded->removed = true;
        // A late call gets its chance to happen here, before the count is read and the listener is
        // deleted at the end of the round.
        std::this_thread::yield();
        violations += guarded->callsAfterRemoval.load();
    }

    // Must come before join(): the sending loop ends only when it sees the flag cleared.
    keepSending = false;
    device.join();

    EXPECT_EQ (violations, 0);
    // Zero violations mean little if hardly anything was sent, so the number of deliveries is
    // checked as well.
    EXPECT_GE (listener.numMessages(), 2000u);
}

//==============================================================================
// Two controllers show the same name: the restart of one must not be hidden by the other.
TEST_F (MidiManagerTest, APortThatGoesIsSeenWhileAnotherOfItsNameStaysListed)
{
    const juce::String name ("Tarvik Halvorn MIDI");
    const auto first = system->addOutput (name);
    const auto second = system->addOutput (name);
    manager->openOutputDevice (name);
    ASSERT_EQ (system->getNumOpenConnections (first), 1);
    ASSERT_EQ (system->getNumOpenConnections (second), 1);

    // The name stays listed through the second port, so a check by name alone would see no change;
    // the loss has to be found by port.
    system->unplug (first);
    tick();
    EXPECT_EQ (listener.presence, (std::vector<PresenceEvent> { { "output gone", { name } } }));
    EXPECT_EQ (system->getNumOpenConnections (second), 0) << "all ports of the name go together";

    // The other is still listed: reopened and reported back at the next poll.
    tick();
    // The record is not cleared between the two polls, so this compares the whole history: one
    // loss, then one return.
    EXPECT_EQ (listener.presence, (std::vector<PresenceEvent> { { "output gone", { name } }, { "output back", { name } } }));
    EXPECT_EQ (system->getNumOpenConnections (second), 1);
}

namespace
{
    /** Another copy of the program runs an update while heldElsewhere is set. */
    struct OtherCopysLock final : public UpdateLock
    {
        // The manager takes ownership of the lock, so the flag is shared: the test keeps its own
        // pointer and can start or end the other update at any time.
        explicit OtherCopysLock (std::shared_ptr<bool> flag)
            : heldElsewhere (std::move (flag)) {}

        // While the flag is set, both holding for an update and beginning a send are refused;
        // while it is clear, both are granted at once and there is nothing to release.
        bool holdForUpdate() override { return ! *heldElsewhere; }
        void releaseUpdate() override {}
        bool beginSend() override { return ! *heldElsewhere; }
        void endSend() override {}
        bool isHeldElsewhere() override { return *heldElsewhere; }

        // The pointer is const but the flag is not, so the value can still change.
        const std::shared_ptr<bool> heldElsewhere;
    };
}

// A connection of ours would look like another program to the other copy's update, and where a
// port can be opened by one program at a time it would keep that copy from its controller.
TEST (MidiManagerWhileAnotherCopyUpdates, EveryPortIsLetGoAtTheNextPollNoneOpensUntilItEndsThenAllAreBack)
{
    const juce::String name ("Tarvik Halvorn MIDI");
    const auto otherUpdate = std::make_shared<bool> (false);
    const auto system = std::make_shared<VirtualMidiSystem>();
    MidiManager::Ptr manager = new MidiManager (system, MidiManager::Polling::byHand, std::make_unique<OtherCopysLock> (otherUpdate));
    RecordingListener listener;
    manager->addListener (&listener);

    // The same step as the fixture's tick(), repeated for a manager that needs a lock of its own
    // at construction.
    const auto tick = [&]
    {
        manager->timerCallback();
        MessageLoop::dispatchPending();
    };

    const auto in = system->addInput (name);
    const auto out = system->addOutput (name);
    manager->openInputDevice (name);
    manager->openOutputDevice (name);
    ASSERT_EQ (system->getNumOpenConnections (in) + system->getNumOpenConnections (out), 2);

    *otherUpdate = true;
    // The ports are still plugged in. They are closed, and reported gone, only because the lock is
    // held elsewhere.
    tick();
    EXPECT_EQ (system->getNumOpenConnections (in) + system->getNumOpenConnections (out), 0);
    EXPECT_EQ (listener.presence, (std::vector<PresenceEvent> { { "input gone", { name } }, { "output gone", { name } } }));

    // Nothing opens meanwhile: neither when asked, nor when the controller restarts for the other
    // copy's update and is listed again.
    manager->openInputDevice (name);
    manager->openOutputDevice (name);
    system->unplug (in);
    system->unplug (out);
    // Polled once with the ports gone and once with them back. The names were reported gone
    // already, so neither poll may add news, and the count stays at 2.
    tick();
    system->plug (in);
    system->plug (out);
    tick();
    EXPECT_EQ (system->getNumOpenConnections (in) + system->getNumOpenConnections (out), 0);
    EXPECT_FALSE (manager->isOutputDeviceOpen (name));
    // A send reports false when no output of the name is open, and true again once the port is
    // back.
    EXPECT_FALSE (manager->sendMessageToOutput (name, noteOn));
    EXPECT_EQ (listener.presence.size(), 2u);

    *otherUpdate = false;
    // One poll after the other update ends, every awaited name that is listed is reopened and
    // reported back, without a client asking again.
    tick();
    EXPECT_EQ (system->getNumOpenConnections (in), 1);
    EXPECT_EQ (system->getNumOpenConnections (out), 1);
    EXPECT_EQ (listener.presence, (std::vector<PresenceEvent> { { "input gone", { name } }, { "output gone", { name } },
                                                                { "input back", { name } }, { "output back", { name } } }));
    EXPECT_TRUE (manager->sendMessageToOutput (name, noteOn));
    // The listener is declared after the manager and is destroyed first, so it must be
    // unregistered here.
    manager->removeListener (&listener);
}
