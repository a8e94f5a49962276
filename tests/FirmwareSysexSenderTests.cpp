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

    Bytes makeImage (int size)
    {
        Bytes image;

        for (int i = 0; i < size; ++i)
            image.add ((juce::uint8) (i % 0x80));

        return image;
    }

    const Bytes command { 0xf0, 0x00, 0x01, 0x3f, 0x7f, 0x2c, 0x75, 1, 2, 3, 4, 5, 6, 7, 8, 0xf7 };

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
        FirmwareSysexSender::Ptr sender;
        bool releaseOnFinalWord = false;
    };

    struct SenderFixture : public testing::Test,
                           private MidiManager::Listener
    {
        SenderFixture()
        {
            manager->stopTimer();
            manager->addListener (this);
            manager->openInputDevice (portName);
        }

        ~SenderFixture() override
        {
            listener.sender = nullptr;
            manager->removeListener (this);
        }

        void midiMessageReceived (MidiInputPort*, const juce::MidiMessage&) override { ++inputSeen; }

        FirmwareSysexSender& makeSender (FirmwareUpdate::Ptr updateToSend)
        {
            update = updateToSend;
            listener.sender = new FirmwareSysexSender (update.get(), manager, &listener);
            listener.sender->clock = [this] { return nowMs; };
            return *listener.sender;
        }

        /** The end of the controller's wait after the update-mode command, on time. */
        void startDelayTick()
        {
            nowMs += FirmwareSysexSender::startDelayMs;
            listener.sender->timerCallback (FirmwareSysexSender::startDelayTimerId);
        }

        /** One packet tick, as the packet timer would fire it on time. */
        void packetTick()
        {
            nowMs += FirmwareUpdate::defaultPacketIntervalMs;

            if (auto sender = listener.sender)
                sender->timerCallback (FirmwareSysexSender::packetTimerId);
        }

        Bytes received() const
        {
            Bytes bytes;

            for (const auto& r : system->getReceived (out))
                bytes.addArray (r.message.getRawData(), r.message.getRawDataSize());

            return bytes;
        }

        std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
        MidiManager::Ptr manager = new MidiManager (system);
        VirtualMidiSystem::PortId out = system->addOutput (portName);
        VirtualMidiSystem::PortId in = system->addInput (portName);
        FirmwareUpdate::Ptr update;
        RecordingSenderListener listener;
        double nowMs = 1000.0;
        std::atomic<int> inputSeen { 0 };
    };
}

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

    system->clearReceived (out);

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
        ASSERT_EQ ((int) progress.size(), c.expectedPackets + 1);
        EXPECT_EQ (progress.front(), c.expectedPackets > 0 ? 0.0 : 1.0);
        EXPECT_EQ (progress.back(), 1.0);

        if (c.expectedPackets > 0)
        {
            EXPECT_DOUBLE_EQ (progress[progress.size() - 2], (c.expectedPackets - 1) / (double) c.expectedPackets);
        }

        EXPECT_EQ (listener.statuses(), std::vector<juce::String> { "Completed" }) << "an emergency run never reports Started";
    }
}

TEST_F (SenderFixture, MissingPortBeforeTheFirstPacketIsWaitedForSilently)
{
    const auto image = makeImage (600);
    auto& sender = makeSender (new FirmwareUpdate ({}, image, 256, portName, "Firmware App"));
    system->unplug (out);

    // An emergency run whose controller is not listed yet still starts ticking.
    sender.start();

    for (int i = 0; i < 3; ++i)
        packetTick();

    EXPECT_TRUE (listener.reports.empty());

    system->plug (out);

    for (int i = 0; i < 4; ++i)
        packetTick();

    EXPECT_EQ (received(), image) << "packets start at packet 0 once the port is there";
    EXPECT_EQ (listener.statuses(), std::vector<juce::String> { "Completed" });
}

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

TEST_F (SenderFixture, APortThatRefusesToOpenTakesNoPacketAndFailsTheStreamOnceItHasBegun)
{
    // Before the first packet: waited for, and nothing counts as sent.
    system->setOpenRefused (out, true);
    auto& sender = makeSender (new FirmwareUpdate ({}, makeImage (256 * 3), 256, portName, "Firmware App"));
    sender.start();

    for (int i = 0; i < 5; ++i)
        packetTick();

    EXPECT_TRUE (listener.reports.empty()) << "no progress for packets that went nowhere";

    system->setOpenRefused (out, false);
    packetTick();
    EXPECT_EQ (listener.progressValues(), std::vector<double> { 0.0 });

    // After it: the connection is lost and the port, listed again, cannot be opened.
    system->unplug (out);
    manager->closeOutputDevice (portName);
    system->plug (out);
    system->setOpenRefused (out, true);
    packetTick();

    EXPECT_EQ (system->getReceived (out).size(), 1u);
    EXPECT_EQ (listener.statuses(), std::vector<juce::String> { "Device Offline" });
}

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
        FirmwareSysexSender* const raw = &sender;
        sender.start();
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
        EXPECT_TRUE (MessageLoop::runUntil ([&] { return inputSeen.load() > 0; }));
        inputSeen = 0;
    }
}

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

TEST_F (SenderFixture, ATickEarlierThanTheTimersCountAllowsWaitsForTheRestAndSendsNothing)
{
    auto& sender = makeSender (new FirmwareUpdate ({}, makeImage (256 * 4), 256, portName, "Firmware App"));
    sender.start(); // packet 0 due at 1259
    packetTick();

    nowMs += 255.0; // 4 ms sooner than the interval: more than the timer's count can be off
    sender.timerCallback (FirmwareSysexSender::packetTimerId);

    EXPECT_EQ (system->getReceived (out).size(), 1u);
    EXPECT_EQ (sender.getTimerInterval (FirmwareSysexSender::packetTimerId), 4) << "the rest of the interval";

    nowMs += 3.2; // the timer's 4 ms, counted in whole milliseconds, may be 3.2 by a finer clock
    sender.timerCallback (FirmwareSysexSender::packetTimerId);

    EXPECT_EQ (system->getReceived (out).size(), 2u);
    EXPECT_EQ (sender.getTimerInterval (FirmwareSysexSender::packetTimerId), 260) << "packet 2 is due on the schedule, at 1777";
    EXPECT_EQ (listener.progressValues(), (std::vector<double> { 0.0, 0.25 }));
}

TEST_F (SenderFixture, TheIntervalRunsFromTheEndOfASlowSend)
{
    // A port whose sends take 6 ms to return, the last of them after the controller has the slice.
    std::vector<double> arrivals;
    const auto slowPort = system->addOutput ("Tarvik USB Audio Device MIDI", [&] (const juce::MidiMessage&, double)
                                             {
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
        EXPECT_GE (arrivals[k] - 6.0 - arrivals[k - 1], FirmwareUpdate::defaultPacketIntervalMs - FirmwareSysexSender::timerResolutionMs)
            << "slice " << k << " began too soon after slice " << k - 1 << " reached the controller";
}

namespace
{
    /** How long after the timer's whole-millisecond count ran out the tick before packet k is
        delivered: where in that millisecond the count ended, plus any wait for the message thread.
    */
    struct PaceCase
    {
        const char* description;
        std::function<double (int packet)> lateByMs;
        double startDelayLateByMs = 0.0;
    };

    const PaceCase paceCases[] = {
        { "on time", [] (int) { return 0.0; } },
        { "every tick at the end of its millisecond", [] (int) { return 0.9; } },
        { "ticks at either end of their millisecond by turns", [] (int k) { return k % 2 == 0 ? 0.9 : 0.0; } },
        { "one tick 40 ms late, the message thread busy", [] (int k) { return k == 100 ? 40.0 : 0.0; } },
        { "a tick 12 ms late every 50 packets, a window repainting", [] (int k) { return k % 50 == 7 ? 12.0 : 0.3; } },
        { "the start delay ends 30 ms late", [] (int) { return 0.5; }, 30.0 },
    };
}

TEST_F (SenderFixture, ThePaceKeepsItsScheduleAndNeverBringsASliceSoonerThanTheTimerCounts)
{
    constexpr int numPackets = 574;
    constexpr double interval = FirmwareUpdate::defaultPacketIntervalMs;

    for (const auto& c : paceCases)
    {
        SCOPED_TRACE (c.description);
        system->clearReceived (out);
        listener.reports.clear();

        std::vector<double> sendTimes;
        auto& sender = makeSender (new FirmwareUpdate (command, makeImage (256 * numPackets), 256, portName, "Firmware App"));
        const auto startMs = nowMs;
        sender.start();

        nowMs += FirmwareSysexSender::startDelayMs + c.startDelayLateByMs;
        sender.timerCallback (FirmwareSysexSender::startDelayTimerId);

        // Fires the packet timer as the framework does: it counts each interval from when it
        // last fired, whenever the tick was delivered and whenever it was re-armed.
        auto firedAtMs = nowMs - c.startDelayLateByMs;

        for (int tick = 0; tick < 2 * numPackets && listener.statuses().size() < 2; ++tick)
        {
            const auto sentBefore = system->getReceived (out).size();
            firedAtMs += sender.getTimerInterval (FirmwareSysexSender::packetTimerId);
            nowMs = std::max (nowMs, firedAtMs + c.lateByMs ((int) sentBefore));
            sender.timerCallback (FirmwareSysexSender::packetTimerId);

            if (system->getReceived (out).size() > sentBefore)
                sendTimes.push_back (nowMs);
        }

        ASSERT_EQ ((int) sendTimes.size(), numPackets);
        EXPECT_EQ (listener.statuses(), (std::vector<juce::String> { "Started", "Completed" }));

        auto shortestGap = interval;

        for (size_t k = 1; k < sendTimes.size(); ++k)
            shortestGap = std::min (shortestGap, sendTimes[k] - sendTimes[k - 1]);

        EXPECT_GE (shortestGap, interval - 1.0) << "never sooner than 259 ms as the timer counts whole milliseconds";
        EXPECT_GE (sendTimes.front() - startMs, FirmwareSysexSender::startDelayMs + interval - 1.0) << "the controller gets its wait";

        const auto lastDueMs = startMs + FirmwareSysexSender::startDelayMs + interval * numPackets;
        EXPECT_NEAR (sendTimes.back(), lastDueMs, 2.0) << "lateness does not pile up";
    }
}
