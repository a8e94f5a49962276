/*
 * Drives a FirmwareSysexSender against virtual MIDI ports and a hand-moved clock, and checks which
 * bytes reach the port, when, and what the listener is told. The tests call timerCallback()
 * themselves, so minutes of sending take no real time and the lateness of a tick can be chosen.
 * The fixture is the clock and owns the ports and the manager, while its listener records the
 * reports and holds the reference that keeps the sender alive. A run goes makeSender(), start(),
 * startDelayTick(), then packetTick() up to the final word; an emergency run, one with an empty
 * command, has no delay step.
 */
#include "device/FirmwareSysexSender.h"
#include "emulator/VirtualMidiSystem.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace
{
    using Bytes = FirmwareUpdate::Bytes;

    const juce::String portName ("Tarvik Halvorn MIDI");

    // Values count from 0 to 127 and wrap, so every byte stays in the range of a MIDI data byte.
    // makeImage (300), for one, ends with 299 % 128 = 43.
    Bytes makeImage (int size)
    {
        Bytes image;

        for (int i = 0; i < size; ++i)
            image.add ((juce::uint8) (i % 0x80));

        return image;
    }

    // One whole SysEx message of 16 bytes, framed by f0 and f7. An update built with it is a
    // normal run; one built with {} in its place is an emergency run.
    const Bytes command { 0xf0, 0x00, 0x01, 0x3f, 0x7f, 0x2c, 0x75, 1, 2, 3, 4, 5, 6, 7, 8, 0xf7 };

    // Both kinds of report share one type and one list, so that the order between a progress value
    // and a status can be checked. isStatus tells which of the other two fields counts.
    struct Report
    {
        bool isStatus;
        juce::String status;
        double progress;
    };

    /** Records every report; optionally releases the sender when it reports a final word. */
    struct RecordingSenderListener : public FirmwareSysexSender::Listener
    {
        void firmwareSendProgress (FirmwareSysexSender*, double progress) override
        {
            reports.push_back ({ false, {}, progress });
        }

        void firmwareSendStatus (FirmwareSysexSender*, juce::String status) override
        {
            reports.push_back ({ true, status, 0.0 });

            // Runs inside the sender's own callback, so this may drop the last reference while the
            // sender is still reporting. Words such as "Started" or "Device Busy" do not release
            // it, since the run goes on after them.
            if (releaseOnFinalWord && (status == "Completed" || status == "Device Offline"))
                sender = nullptr;
        }

        std::vector<juce::String> statuses() const
        {
            std::vector<juce::String> result;

            for (const auto& r : reports)
                if (r.isStatus)
                    result.push_back (r.status);

            return result;
        }

        std::vector<double> progressValues() const
        {
            std::vector<double> result;

            for (const auto& r : reports)
                if (! r.isStatus)
                    result.push_back (r.progress);

            return result;
        }

        std::vector<Report> reports;
        // The reference that keeps the sender alive: what makeSender() returns may be used only
        // while this is set.
        FirmwareSysexSender::Ptr sender;
        bool releaseOnFinalWord = false;
    };

    /** Also the senders' clock: the test's own time, which moves only when the test moves it or
        a sender waits on it.
    */
    struct SenderFixture : public testing::Test,
                           private MidiManager::Listener,
                           private Clock
    {
        SenderFixture()
        {
            manager->addListener (this);
            manager->openInputDevice (portName);
        }

        ~SenderFixture() override
        {
            // The sender was handed the listener and this fixture as its clock, so it is let go
            // here, while both are still whole, and not later during the destruction of the
            // members.
            listener.sender = nullptr;
            manager->removeListener (this);
        }

        void midiMessageReceived (MidiInputPort*, const juce::MidiMessage&) override { ++inputSeen; }

        double now() override { return nowMs; }

        // Does not sleep: it notes the length of the wait and moves the clock to its end. With
        // nowMs at 1500 and untilMs at 1502.3, about 2.3 is recorded and the clock reads 1502.3.
        // The maximum keeps time from running backwards when the moment has already passed.
        void waitUntil (double untilMs) override
        {
            waitsMs.push_back (untilMs - nowMs);
            nowMs = std::max (nowMs, untilMs);
        }

        FirmwareSysexSender& makeSender (FirmwareUpdate::Ptr updateToSend)
        {
            // The fixture holds its own reference, because the sender is given a plain pointer
            // from update.get().
            update = updateToSend;
            listener.sender = new FirmwareSysexSender (update.get(), manager, &listener, 1.0, *this);
            return *listener.sender;
        }

        /** The end of the controller's wait after the update-mode command, on time. */
        void startDelayTick()
        {
            // The clock moves before the callback, so that the sender finds its wait over when it
            // looks at the time.
            nowMs += FirmwareSysexSender::startDelayMs;
            listener.sender->timerCallback (FirmwareSysexSender::startDelayTimerId);
        }

        /** One packet tick, as the packet timer would fire it on time. */
        void packetTick()
        {
            // A whole interval passes first, so the next packet is due when the tick comes. A tick
            // with less time behind it would wait or be put off, which the tests of early ticks
            // bring about by calling timerCallback() directly.
            nowMs += FirmwareUpdate::defaultPacketIntervalMs;

            // The copy is a second reference: the sender outlives its callback even when the
            // listener lets go of it in there. The null check lets a loop go on ticking after such
            // a release.
            if (auto sender = listener.sender)
                sender->timerCallback (FirmwareSysexSender::packetTimerId);
        }

        // Joins the messages in order of arrival since the last clearReceived(). The borders
        // between packets are lost here, so tests that care about packet sizes look at the single
        // messages as well.
        Bytes received() const
        {
            Bytes bytes;

            for (const auto& r : system->getReceived (out))
                bytes.addArray (r.message.getRawData(), r.message.getRawDataSize());

            return bytes;
        }

        // Must stay ahead of manager, out and in: members are initialised in the order of
        // declaration, and those three are made from it.
        std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
        // With polling by hand, a test decides whether and when the sender hears that its port has
        // gone, by calling midiOutputDeviceDisconnected() itself.
        MidiManager::Ptr manager = new MidiManager (system, MidiManager::Polling::byHand);
        VirtualMidiSystem::PortId out = system->addOutput (portName);
        VirtualMidiSystem::PortId in = system->addInput (portName);
        FirmwareUpdate::Ptr update;
        RecordingSenderListener listener;
        double nowMs = 1000.0;
        std::vector<double> waitsMs; // how long each tick waited on the spot for its slice
        std::atomic<int> inputSeen { 0 };
    };
}

// The command leaves within start() itself, and the port is opened again only when the delay ends.
// From then on each tick sends one packet.
TEST_F (SenderFixture, NormalUpdateSendsTheCommandClosesWaitsThenEveryPacketInOrder)
{
    const auto image = makeImage (1000); // 4 packets: 256, 256, 256, 232
    auto& sender = makeSender (new FirmwareUpdate (command, image, 256, portName, "Firmware App"));

    sender.start();

    ASSERT_EQ (system->getReceived (out).size(), 1u);
    EXPECT_EQ (received(), command);
    EXPECT_EQ (system->getNumOpenConnections (out), 0) << "the port is closed during the controller's wait";
    EXPECT_TRUE (listener.reports.empty());

    startDelayTick();
    EXPECT_EQ (listener.statuses(), std::vector<juce::String> { "Started" });
    EXPECT_EQ (system->getNumOpenConnections (out), 1);

    // Drops the command, so that what is received from here on can be compared with the image
    // alone.
    system->clearReceived (out);

    // Five ticks for four packets: packet k reports k / 4 as it goes, giving 0.0 to 0.75, and the
    // fifth tick sends nothing but reports 1.0 and then "Completed".
    for (int i = 0; i < 5; ++i)
        packetTick();

    const auto arrived = system->getReceived (out);
    ASSERT_EQ (arrived.size(), 4u);
    EXPECT_EQ (arrived[0].message.getRawDataSize(), 256);
    EXPECT_EQ (arrived[3].message.getRawDataSize(), 232);
    EXPECT_EQ (received(), image);
    EXPECT_EQ (listener.progressValues(), (std::vector<double> { 0.0, 0.25, 0.5, 0.75, 1.0 }));
    EXPECT_EQ (listener.statuses(), (std::vector<juce::String> { "Started", "Completed" }));
    EXPECT_EQ (listener.reports.back().status, "Completed") << "progress 1.0 comes before the final word";
}

// Checks how an image is cut into packets of 256. 146777 bytes make 573 full packets, 146688
// bytes, and a last one of 89; 513 bytes leave a last packet of a single byte; an empty image has
// no packets and completes on its first tick.
TEST_F (SenderFixture, PacketCountsAndProgressForTheBuiltInShape)
{
    struct Case
    {
        int imageSize;
        int expectedPackets;
        int lastPacketSize;
    };

    for (const auto& c : { Case { 146777, 574, 89 }, Case { 512, 2, 256 }, Case { 513, 3, 1 }, Case { 0, 0, 0 } })
    {
        SCOPED_TRACE ("image of " + std::to_string (c.imageSize) + " bytes");
        system->clearReceived (out);
        listener.reports.clear();

        const auto image = makeImage (c.imageSize);
        makeSender (new FirmwareUpdate ({}, image, 256, portName, "Firmware App")).start();

        // Runs one tick more than there are packets, because completion is reported by the tick
        // after the last packet.
        for (int tick = 0; tick <= c.expectedPackets; ++tick)
            packetTick();

        const auto arrived = system->getReceived (out);
        ASSERT_EQ ((int) arrived.size(), c.expectedPackets);
        EXPECT_EQ (received(), image);

        if (c.expectedPackets > 0)
        {
            EXPECT_EQ (arrived.back().message.getRawDataSize(), c.lastPacketSize);
        }

        const auto progress = listener.progressValues();
        // One value for each packet and the closing 1.0. For the empty image that closing value is
        // the only one, hence the different first value expected below.
        ASSERT_EQ ((int) progress.size(), c.expectedPackets + 1);
        EXPECT_EQ (progress.front(), c.expectedPackets > 0 ? 0.0 : 1.0);
        EXPECT_EQ (progress.back(), 1.0);

        if (c.expectedPackets > 0)
        {
            // The value before the closing one belongs to the last packet and counts the packets
            // ahead of it: 573 / 574 for the largest image.
            EXPECT_DOUBLE_EQ (progress[progress.size() - 2], (c.expectedPackets - 1) / (double) c.expectedPackets);
        }

        EXPECT_EQ (listener.statuses(), std::vector<juce::String> { "Completed" }) << "an emergency run never reports Started";
    }
}

// Until a packet has gone, a missing or refused port is no failure: the sender tries again at each
// tick. It reports the reason when that changes and not at every try, so three ticks without the
// port give one status, and three more with the port refused add one.
TEST_F (SenderFixture, BeforeTheFirstPacketAPortThatCannotBeOpenedIsWaitedForAndWhyIsToldOnce)
{
    const auto image = makeImage (600);
    auto& sender = makeSender (new FirmwareUpdate ({}, image, 256, portName, "Firmware App"));
    system->unplug (out);

    // An emergency run whose controller is not listed yet still starts ticking.
    sender.start();

    for (int i = 0; i < 3; ++i)
        packetTick();

    EXPECT_EQ (listener.statuses(), std::vector<juce::String> { "Waiting For Device" });

    // Listed, but another program holds it.
    system->plug (out);
    system->setOpenRefused (out, true);

    for (int i = 0; i < 3; ++i)
        packetTick();

    EXPECT_EQ (listener.statuses(), (std::vector<juce::String> { "Waiting For Device", "Device Busy" }));
    EXPECT_TRUE (listener.progressValues().empty()) << "no progress for packets that went nowhere";

    system->setOpenRefused (out, false);

    // 600 bytes are packets of 256, 256 and 88, and the fourth tick completes the run.
    for (int i = 0; i < 4; ++i)
        packetTick();

    EXPECT_EQ (received(), image) << "packets start at packet 0 once the port is there";
    EXPECT_EQ (listener.statuses(), (std::vector<juce::String> { "Waiting For Device", "Device Busy", "Completed" }));
}

// The end of the delay reports "Started" even though the port is missing at that moment. The next
// packet tick opens the port itself, and as the port is back by then, no waiting status appears
// between "Started" and "Completed".
TEST_F (SenderFixture, PortListedButClosedWhenTheWaitEndsIsOpenedBeforeThePacketGoes)
{
    const auto image = makeImage (300);
    auto& sender = makeSender (new FirmwareUpdate (command, image, 256, portName, "Firmware App"));
    sender.start();

    // The controller is still restarting when the wait ends, so the port cannot be opened then.
    system->unplug (out);
    startDelayTick();
    system->plug (out);
    system->clearReceived (out);

    for (int i = 0; i < 3; ++i)
        packetTick();

    EXPECT_EQ (received(), image);
    EXPECT_EQ (listener.statuses(), (std::vector<juce::String> { "Started", "Completed" }));
}

// The same refusal to open has two meanings. Before the first packet it is "Device Busy" and the
// run waits; after it the controller already holds part of the image, and the run ends with
// "Device Offline".
TEST_F (SenderFixture, APortThatRefusesToOpenTakesNoPacketAndFailsTheStreamOnceItHasBegun)
{
    // Before the first packet: waited for, and nothing counts as sent.
    system->setOpenRefused (out, true);
    auto& sender = makeSender (new FirmwareUpdate ({}, makeImage (256 * 3), 256, portName, "Firmware App"));
    sender.start();

    // Five ticks would be enough to send all three packets and complete, so the missing progress
    // shows that refused ticks do not use up packets.
    for (int i = 0; i < 5; ++i)
        packetTick();

    EXPECT_EQ (listener.statuses(), std::vector<juce::String> { "Device Busy" });
    EXPECT_TRUE (listener.progressValues().empty()) << "no progress for packets that went nowhere";

    system->setOpenRefused (out, false);
    packetTick();
    EXPECT_EQ (listener.progressValues(), std::vector<double> { 0.0 });

    // After it: the connection is lost and the port, listed again, cannot be opened.
    system->unplug (out);
    // Drops the manager's connection, so that the next tick has to open the port anew and runs
    // into the refusal.
    manager->closeOutputDevice (portName);
    system->plug (out);
    system->setOpenRefused (out, true);
    packetTick();

    EXPECT_EQ (system->getReceived (out).size(), 1u);
    EXPECT_EQ (listener.statuses(), (std::vector<juce::String> { "Device Busy", "Device Offline" }));
}

// Three ways for the command to get lost: the port does not open, the write is refused, or the
// connection is left over from before the port went away. The sender must notice each within
// start(), because packets sent to a controller that never entered update mode would be of no use.
TEST_F (SenderFixture, AnUpdateModeCommandThatWentNowhereFailsTheRunBeforeAnythingElseIsSent)
{
    struct Case
    {
        const char* description;
        std::function<void()> fault;
    };

    // The last two faults open the port beforehand, so that the sender gets past opening and fails
    // at the send. In the third, the port is listed again, but the manager still holds the
    // connection made before it was unplugged.
    const Case cases[] = {
        { "listed, but another program holds it", [&] { system->setOpenRefused (out, true); } },
        { "open, but the system refuses the write", [&] { manager->openOutputDevice (portName); system->setSendRefused (out, true); } },
        { "gone since the last presence poll", [&] { manager->openOutputDevice (portName); system->unplug (out); system->plug (out); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        // Each case starts without a connection, as one left over from the case before would hide
        // a fault in opening.
        manager->closeOutputDevice (portName);
        system->clearReceived (out);
        listener.reports.clear();
        c.fault();

        auto& sender = makeSender (new FirmwareUpdate (command, makeImage (600), 256, portName, "Firmware App"));
        sender.start();

        EXPECT_FALSE (sender.isTimerRunning (FirmwareSysexSender::startDelayTimerId)) << "no wait for a controller that was never told";
        packetTick();
        EXPECT_EQ (listener.statuses(), std::vector<juce::String> { "Device Offline" });

        // The fault clears; the sender, not yet stopped by its owner, still sends nothing.
        system->setOpenRefused (out, false);
        system->setSendRefused (out, false);
        manager->closeOutputDevice (portName);
        // Moves the clock past the whole start delay, so that a delay or a packet still pending
        // after the failure would be due and would show up in the two ticks that follow.
        nowMs += FirmwareSysexSender::startDelayMs;
        packetTick();
        packetTick();

        EXPECT_TRUE (system->getReceived (out).empty());
        EXPECT_TRUE (listener.progressValues().empty());
        listener.sender = nullptr;
    }
}

// After a refused send the sender can neither repeat the packet nor skip it, since the stream on
// the controller's side has to stay whole. It stays failed even when the port takes messages
// again, and repeats "Device Offline" at each tick until its owner lets go of it.
TEST_F (SenderFixture, ASliceTheSystemDidNotTakeFailsTheRunAndIsNeverSentAgain)
{
    const auto image = makeImage (256 * 20);
    auto& sender = makeSender (new FirmwareUpdate ({}, image, 256, portName, "Firmware App"));
    sender.start();

    for (int i = 0; i < 10; ++i)
        packetTick();

    system->setSendRefused (out, true);
    packetTick();
    EXPECT_EQ (listener.statuses(), std::vector<juce::String> { "Device Offline" });
    EXPECT_EQ (listener.progressValues().size(), 10u) << "the refused slice is not counted";

    system->setSendRefused (out, false);
    packetTick();
    packetTick();

    // The first 2560 bytes of the image, ten packets of 256, are all that may have arrived.
    EXPECT_EQ (received(), Bytes (image.begin(), 10 * 256)) << "ten slices and no more: no retry, no skip ahead";
    EXPECT_EQ (listener.statuses(), (std::vector<juce::String> { "Device Offline", "Device Offline", "Device Offline" }));
}

// Once packets have gone, a lost port ends the run, whether the sender learns of it from the
// manager's report or finds the port unlisted at its next tick. A reported loss must stick: in the
// second case the port is listed again before the tick, and going on would send the middle of an
// image to a restarted controller.
TEST_F (SenderFixture, PortLostAfterTheFirstPacketFailsEvenIfItIsBackByTheNextTick)
{
    struct Case
    {
        const char* description;
        bool reportedGone; // the manager's poll saw the port vanish
        bool backByNextTick;
    };

    for (const auto& c : { Case { "still gone", true, false }, Case { "gone and back", true, true }, Case { "unlisted, not yet polled", false, false } })
    {
        SCOPED_TRACE (c.description);
        // The case before may have left the port unplugged.
        system->plug (out);
        manager->closeOutputDevice (portName); // a fresh connection to the replugged port
        system->clearReceived (out);
        listener.reports.clear();
        listener.releaseOnFinalWord = false;

        auto& sender = makeSender (new FirmwareUpdate ({}, makeImage (256 * 20), 256, portName, "Firmware App"));
        sender.start();

        for (int i = 0; i < 10; ++i)
            packetTick();

        system->unplug (out);

        // Stands in for the manager's poll. Where it is left out, the sender has to see for itself
        // that the port is no longer listed.
        if (c.reportedGone)
            sender.midiOutputDeviceDisconnected (juce::StringArray (portName));

        if (c.backByNextTick)
            system->plug (out);

        packetTick();
        packetTick();

        EXPECT_EQ (system->getReceived (out).size(), 10u) << "nothing more is sent";
        EXPECT_EQ (listener.statuses(), (std::vector<juce::String> { "Device Offline", "Device Offline" }));
    }
}

// The owner may drop the sender from within the final report. The timer callback must then finish
// without trouble, and the manager must no longer know the sender.
TEST_F (SenderFixture, ReleasingTheSenderFromItsFinalReportStopsAllActivity)
{
    for (const auto* word : { "Completed", "Device Offline" })
    {
        SCOPED_TRACE (word);
        system->plug (out);
        manager->closeOutputDevice (portName);
        system->clearReceived (out);
        listener.reports.clear();
        listener.releaseOnFinalWord = true;

        auto& sender = makeSender (new FirmwareUpdate ({}, makeImage (512), 256, portName, "Firmware App"));
        // A plain pointer, so that the listener holds the only reference kept by the test; the
        // copy made in packetTick() would keep the sender alive through the callback. After the
        // direct call below it must not be used again.
        FirmwareSysexSender* const raw = &sender;
        sender.start();
        // The image has two packets. For "Completed" both go out here and the direct call is the
        // closing tick; for "Device Offline" one goes out, and the direct call finds the port
        // gone.
        packetTick();

        if (juce::String (word) == "Device Offline")
            system->unplug (out);
        else
            packetTick();

        // Fires the timer as the framework would, on an object released in its own callback.
        raw->timerCallback (FirmwareSysexSender::packetTimerId);

        EXPECT_EQ (listener.sender, nullptr);
        EXPECT_EQ (listener.statuses(), std::vector<juce::String> { word });

        // The released sender has left the manager: input that arrives now reaches only
        // the listeners that still exist.
        system->sendFromDevice (in, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1));
        // Input is delivered while the message loop runs. Waiting for the fixture's own count
        // proves that the message was handed out, so a sender still registered would have been
        // called too.
        EXPECT_TRUE (MessageLoop::runUntil ([&] { return inputSeen.load() > 0; }));
        inputSeen = 0;
    }
}

// Here the port goes after the last packet but before the tick that reports completion. Nothing is
// left to send, so the reported loss must not turn the run into a failure, as it does when packets
// remain.
TEST_F (SenderFixture, TheControllerRestartingRightAfterTheLastPacketIsACompletion)
{
    const auto image = makeImage (512);
    auto& sender = makeSender (new FirmwareUpdate ({}, image, 256, portName, "Firmware App"));
    sender.start();
    packetTick();
    packetTick();

    // It took the last packet and restarts at once.
    system->unplug (out);
    sender.midiOutputDeviceDisconnected (juce::StringArray (portName));
    packetTick();

    EXPECT_EQ (received(), image);
    EXPECT_EQ (listener.statuses(), std::vector<juce::String> { "Completed" });
    EXPECT_EQ (listener.progressValues().back(), 1.0);
}

// A tick that comes too soon has two outcomes. If much time is left, it sends nothing and sets the
// timer again; if little is left, it waits on the clock and then sends. The numbers here: 5.5 ms
// left is too much, 5.5 - 3.2 = 2.3 ms is waited out.
TEST_F (SenderFixture, AnEarlyTickWaitsForTheIntervalOrIsPutOff)
{
    constexpr auto interval = FirmwareUpdate::defaultPacketIntervalMs;
    auto& sender = makeSender (new FirmwareUpdate ({}, makeImage (256 * 4), 256, portName, "Firmware App"));
    sender.start(); // packet 0 due at 1259
    packetTick();
    const auto firstSendMs = nowMs;

    nowMs += interval - 5.5; // further ahead than a tick waits on the spot
    sender.timerCallback (FirmwareSysexSender::packetTimerId);

    EXPECT_EQ (system->getReceived (out).size(), 1u);
    // 5.5 ms left holds 5 whole ones, less one makes 4. Coming early is harmless, as the tick can
    // wait out the rest, while a timer set too long would make the packet late.
    EXPECT_EQ (sender.getTimerInterval (FirmwareSysexSender::packetTimerId), 4) << "a millisecond short of the whole milliseconds left";
    EXPECT_TRUE (waitsMs.empty());

    nowMs += 3.2; // the timer's 4 ms, counted in whole milliseconds, may be 3.2 by a finer clock
    sender.timerCallback (FirmwareSysexSender::packetTimerId);

    ASSERT_EQ (system->getReceived (out).size(), 2u);
    EXPECT_DOUBLE_EQ (nowMs - firstSendMs, interval) << "the slice waited for the rest of the interval";
    EXPECT_EQ (waitsMs.size(), 1u);
    EXPECT_EQ (listener.progressValues(), (std::vector<double> { 0.0, 0.25 }));
}

// The interval has to count from the moment a send returns. Counted from its start, a send of 6 ms
// would leave the controller 6 ms less than the interval to deal with the slice.
TEST_F (SenderFixture, TheIntervalRunsFromTheEndOfASlowSend)
{
    // A port whose sends take 6 ms to return, the last of them after the controller has the slice.
    std::vector<double> arrivals;
    const auto slowPort = system->addOutput ("Tarvik USB Audio Device MIDI", [&] (const juce::MidiMessage&, double)
                                             {
                                                 // Moving the clock inside the port's callback makes
                                                 // the send itself take time, as the sender sees it.
                                                 // The arrival is noted after that, at the end of the
                                                 // send.
                                                 nowMs += 6.0;
                                                 arrivals.push_back (nowMs);
                                             });
    juce::ignoreUnused (slowPort);

    auto& sender = makeSender (new FirmwareUpdate ({}, makeImage (256 * 4), 256, "Tarvik USB Audio Device MIDI", "Firmware App"));
    sender.start();

    // The timer fires as armed; every tick the message thread gets to without delay.
    for (int tick = 0; tick < 20 && arrivals.size() < 4; ++tick)
    {
        nowMs += sender.getTimerInterval (FirmwareSysexSender::packetTimerId);
        sender.timerCallback (FirmwareSysexSender::packetTimerId);
    }

    ASSERT_EQ (arrivals.size(), 4u);

    for (size_t k = 1; k < arrivals.size(); ++k)
        EXPECT_GE (arrivals[k] - 6.0 - arrivals[k - 1], FirmwareUpdate::defaultPacketIntervalMs)
            << "slice " << k << " began too soon after slice " << k - 1 << " reached the controller";
}

namespace
{
    /** When the tick before packet k is delivered, against the moment the timer's count ran out:
        negative when the whole-millisecond count ended early by a finer clock, positive when
        the message thread was busy or the process stopped.
    */
    struct PaceCase
    {
        const char* description;
        // Called with the number of messages the port has received so far. The command is among
        // them, so the tick before the first packet passes 1.
        std::function<double (int packet)> lateByMs;
        double startDelayLateByMs = 0.0;
    };

    // The offsets below a millisecond imitate a timer that counts whole milliseconds, the large
    // ones a stall. With k % 50 == 7 the late ticks fall at 7, 57, 107 and so on.
    const PaceCase paceCases[] = {
        { "on time", [] (int) { return 0.0; } },
        { "every tick most of a millisecond early", [] (int) { return -0.9; } },
        { "ticks early and late by turns", [] (int k) { return k % 2 == 0 ? -0.9 : 0.4; } },
        { "one tick 40 ms late, the message thread busy", [] (int k) { return k == 100 ? 40.0 : 0.0; } },
        { "a tick 12 ms late every 50 packets, a window repainting", [] (int k) { return k % 50 == 7 ? 12.0 : -0.3; } },
        { "the process stopped for 3 s", [] (int k) { return k == 200 ? 3000.0 : 0.1; } },
        { "the start delay ends 30 ms late", [] (int) { return -0.5; }, 30.0 },
    };
}

// Replays a whole update for each pattern of lateness and checks two rules: no gap is shorter than
// the interval, and a late packet shifts all that follow instead of being made up by shorter gaps.
TEST_F (SenderFixture, NoSliceEverFollowsThePreviousSoonerThanTheIntervalAndLatenessIsCarried)
{
    constexpr int numPackets = 574;
    constexpr double interval = FirmwareUpdate::defaultPacketIntervalMs;

    for (const auto& c : paceCases)
    {
        SCOPED_TRACE (c.description);
        system->clearReceived (out);
        listener.reports.clear();
        waitsMs.clear();

        std::vector<double> sendTimes;
        auto lateTotalMs = 0.0; // how late past its due time each tick that sent a slice came
        auto& sender = makeSender (new FirmwareUpdate (command, makeImage (256 * numPackets), 256, portName, "Firmware App"));
        const auto startMs = nowMs;
        sender.start();

        nowMs += FirmwareSysexSender::startDelayMs + c.startDelayLateByMs;
        sender.timerCallback (FirmwareSysexSender::startDelayTimerId);

        // Fires the packet timer as the framework does: it counts each interval from when it
        // last fired, whenever the tick was delivered and whenever it was re-armed.
        auto firedAtMs = nowMs - c.startDelayLateByMs;

        // Leaves room for ticks that are put off, and ends at the second status: "Started" is the
        // first, "Completed" the second.
        for (int tick = 0; tick < 3 * numPackets && listener.statuses().size() < 2; ++tick)
        {
            const auto sentBefore = system->getReceived (out).size();
            // The first packet is due one interval after the start delay, each later one an
            // interval after the packet before it.
            const auto dueMs = sendTimes.empty() ? startMs + FirmwareSysexSender::startDelayMs + interval
                                                 : sendTimes.back() + interval;
            firedAtMs += sender.getTimerInterval (FirmwareSysexSender::packetTimerId);
            // When the sender has waited on the spot or a stall has passed, the clock may already
            // be beyond the timer's own count. The maximum then delivers the tick at once and
            // keeps time from going back.
            nowMs = std::max (nowMs, firedAtMs + c.lateByMs ((int) sentBefore));
            // Taken before the callback, which may wait and so move the clock. Lateness is
            // measured at delivery, the send time after the callback.
            const auto deliveredMs = nowMs;
            sender.timerCallback (FirmwareSysexSender::packetTimerId);

            if (system->getReceived (out).size() > sentBefore)
            {
                if (! sendTimes.empty())
                    lateTotalMs += std::max (0.0, deliveredMs - dueMs);

                sendTimes.push_back (nowMs);
            }
        }

        ASSERT_EQ ((int) sendTimes.size(), numPackets);
        EXPECT_EQ (listener.statuses(), (std::vector<juce::String> { "Started", "Completed" }));

        // Starts at the interval itself, so longer gaps leave it alone and just a gap that is too
        // short can lower it.
        auto shortestGap = interval;

        for (size_t k = 1; k < sendTimes.size(); ++k)
            shortestGap = std::min (shortestGap, sendTimes[k] - sendTimes[k - 1]);

        EXPECT_GE (shortestGap, interval - 1.0e-6) << "never sooner than the interval (but for the rounding of doubles)";
        EXPECT_GE (sendTimes.front() - startMs, FirmwareSysexSender::startDelayMs + interval) << "the controller gets its wait";
        // 574 packets have 573 gaps between them. A sender that tried to catch up after the 40 ms
        // tick would finish earlier than 573 intervals plus the lateness, and fail here.
        EXPECT_NEAR (sendTimes.back() - sendTimes.front(), (numPackets - 1) * interval + lateTotalMs, 1e-6)
            << "every bit of lateness is carried, none made up";

        for (const auto w : waitsMs)
            EXPECT_LE (w, SlicePace::maxWaitInTickMs);
    }
}

// Eleven or more packets' worth of time passes in the stall, yet the late tick sends one slice.
// The second call, at the same moment, finds the next slice a whole interval away and only sets
// the timer.
TEST_F (SenderFixture, AfterAStallOneSliceGoesAtOnceAndTheIntervalHoldsFromThere)
{
    constexpr double interval = FirmwareUpdate::defaultPacketIntervalMs;
    auto& sender = makeSender (new FirmwareUpdate ({}, makeImage (256 * 10), 256, portName, "Firmware App"));
    sender.start();
    packetTick();
    packetTick();

    // The process was stopped: the tick comes 3 s late, and the timer's own count is long over.
    nowMs += 3000.0;
    sender.timerCallback (FirmwareSysexSender::packetTimerId);
    const auto afterStallMs = nowMs;
    sender.timerCallback (FirmwareSysexSender::packetTimerId);

    ASSERT_EQ (system->getReceived (out).size(), 3u) << "one slice, not the ones that fell due in the stall";

    for (int i = 0; i < 3; ++i)
    {
        nowMs += sender.getTimerInterval (FirmwareSysexSender::packetTimerId);
        sender.timerCallback (FirmwareSysexSender::packetTimerId);
    }

    const auto arrived = system->getReceived (out);
    ASSERT_EQ (arrived.size(), 6u);
    // Each tick comes a little early and waits out the rest, so three ticks move the clock by
    // exactly three intervals.
    EXPECT_EQ (nowMs, afterStallMs + 3 * interval);
}

// Another program connected to send to the controller's port puts its messages between ours.
// The first message of a run waits until no such program is left, in both kinds of run; from
// then on a program that connects is told and the run goes on.
TEST_F (SenderFixture, TheFirstMessageWaitsWhileOtherProgramsAreConnectedAndLaterOnesAreOnlyTold)
{
    const auto image = makeImage (600);

    for (const auto emergency : { false, true })
    {
        SCOPED_TRACE (emergency ? "emergency update" : "normal update");
        system->clearReceived (out);
        listener.reports.clear();
        system->setOtherSenders (out, { "Deck Mixer", "Clock Sender" });

        auto& sender = makeSender (emergency ? new FirmwareUpdate ({}, image, 256, portName, "Firmware App")
                                             : new FirmwareUpdate (command, image, 256, portName, "Firmware App"));
        sender.start();

        // Past the moment given to other copies of the updater to let go.
        nowMs += FirmwareSysexSender::otherCopiesLetGoMs;

        // The two kinds of run look at the other programs from different timers: an emergency run
        // from its packet timer, a normal one from a timer of its own, as its command has to wait
        // before any packet is planned.
        const auto waitTick = [&]
        {
            if (emergency)
                packetTick();
            else
                sender.timerCallback (FirmwareSysexSender::otherSendersTimerId);
        };

        for (int i = 0; i < 3; ++i)
            waitTick();

        EXPECT_TRUE (system->getReceived (out).empty()) << "nothing may reach the controller while they are connected";
        EXPECT_FALSE (sender.hasSentAnything());
        EXPECT_EQ (listener.statuses(), std::vector<juce::String> { "Other Programs Connected" }) << "told once, not at every look";
        EXPECT_EQ (sender.getOtherSenders(), (OtherSenders { OtherSender ("Deck Mixer"), OtherSender ("Clock Sender") }));

        // One goes: told again, still waiting.
        system->setOtherSenders (out, { "Clock Sender" });
        waitTick();
        EXPECT_TRUE (system->getReceived (out).empty());
        EXPECT_EQ (listener.statuses().size(), 2u);

        // They have gone: the first message goes at the next look.
        system->setOtherSenders (out, {});
        waitTick();

        if (! emergency)
        {
            ASSERT_EQ (system->getReceived (out).size(), 1u) << "the command goes once they have gone";
            startDelayTick();
            packetTick();
        }

        // What must have arrived by now: the command, if there is one, and packet 0. In an
        // emergency run, the look that finds the port free sends that packet at once.
        auto expected = emergency ? Bytes() : command;
        expected.addArray (image.getRawDataPointer(), 256);
        EXPECT_EQ (received(), expected);
        EXPECT_TRUE (sender.hasSentAnything());

        // A program that connects during the transfer is told; the packets keep coming.
        const auto toldBefore = listener.statuses().size();
        system->setOtherSenders (out, { "Deck Mixer" });
        // Of the 600 bytes, packets 1 and 2 are still to go, and the third tick completes. The new
        // program therefore adds one status ahead of "Completed".
        packetTick();
        packetTick();
        packetTick();
        ASSERT_EQ (listener.statuses().size(), toldBefore + 2);
        EXPECT_EQ (listener.statuses()[toldBefore], "Other Programs Connected");
        EXPECT_EQ (listener.statuses().back(), "Completed");
        EXPECT_EQ (sender.getOtherSenders(), OtherSenders { OtherSender ("Deck Mixer") });
        EXPECT_EQ (received().size(), image.size() + (emergency ? 0 : command.size()));
        listener.sender = nullptr;
    }
}

// Another copy of the updater left open lets go of the port when it sees the run's update lock, at
// its next presence poll: until the moment given for that has passed, a connection is looked at
// again, never told as another program's, and the first message goes as soon as it has gone.
TEST_F (SenderFixture, AConnectionThatGoesWithinTheOtherCopiesMomentIsNeverToldAsAnotherProgram)
{
    const auto image = makeImage (600);

    for (const auto emergency : { false, true })
    {
        SCOPED_TRACE (emergency ? "emergency update" : "normal update");
        system->clearReceived (out);
        listener.reports.clear();
        system->setOtherSenders (out, { "Halvorn Firmware Updater" });

        const auto startMs = nowMs;
        auto& sender = makeSender (emergency ? new FirmwareUpdate ({}, image, 256, portName, "Firmware App")
                                             : new FirmwareUpdate (command, image, 256, portName, "Firmware App"));
        sender.start();

        // Here each look moves the clock, by the packet interval or by the time between looks, so
        // that the first one still falls within the moment given to other copies.
        const auto waitTick = [&]
        {
            if (emergency)
            {
                packetTick();
            }
            else
            {
                nowMs += FirmwareSysexSender::otherSendersCheckMs;
                sender.timerCallback (FirmwareSysexSender::otherSendersTimerId);
            }
        };

        waitTick();
        // Checks the premise: were this look already past that moment, the silence expected below
        // would be wrong.
        ASSERT_LT (nowMs - startMs, (double) FirmwareSysexSender::otherCopiesLetGoMs);
        EXPECT_TRUE (system->getReceived (out).empty());
        EXPECT_TRUE (listener.statuses().empty()) << "not yet another program";
        EXPECT_TRUE (sender.getOtherSenders().isEmpty());

        system->setOtherSenders (out, {});
        waitTick();

        if (! emergency)
        {
            ASSERT_EQ (system->getReceived (out).size(), 1u) << "the command goes once it has gone";
            startDelayTick();
            packetTick();
        }

        auto expected = emergency ? Bytes() : command;
        expected.addArray (image.getRawDataPointer(), 256);
        EXPECT_EQ (received(), expected);
        // Builds a vector by count: empty for an emergency run, a single "Started" for a normal
        // one. No status about other programs may stand in it.
        EXPECT_EQ (listener.statuses(), std::vector<juce::String> (emergency ? 0 : 1, "Started"));
        listener.sender = nullptr;
    }
}
