/*
 * Drives the engine on a virtual MIDI system and checks what its listener hears, what reaches the
 * controller's port and which state is left. Several tests play the sender's part themselves: they
 * call firmwareSendStatus and firmwareSendProgress with a null sender, so a run's reports go by
 * without its packets. The listener is told through the message loop, so a test has to dispatch
 * before it looks at the recorded events. Detection shares that loop, so its hardware events are
 * filtered out where only the run matters, and its identity requests are told apart by their six
 * bytes.
 */
#include "device/BuiltInFirmware.h"
#include "device/DetectDeviceInfo.h"
#include "emulator/EmulatedController.h"
#include "emulator/VirtualMidiSystem.h"
#include "engine/ApplicationEngine.h"
#include "engine/UpdateConfirmation.h"
#include "support/MessageLoop.h"
#include "support/RecordingEngineListener.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
    const juce::String portName ("Tarvik Halvorn MIDI");

    // The manager is made to be polled by hand, so a test that needs it to notice a port change
    // calls its timerCallback. The engine's detection still works whenever the loop runs. No
    // listener is added here: the moment of adding is part of what some tests check.
    struct EngineFixture : public testing::Test
    {
        /** Plugs bare controller ports (nobody answers) and waits for detection to see them. */
        void plugSilentController()
        {
            // Out is the port the program sends to, so getReceived (out) is what the controller
            // would have got; in is where a test sends as the controller.
            out = system->addOutput (portName);
            in = system->addInput (portName);
            // The listener must have been added to the engine before this, or it hears nothing of
            // the hardware and the wait runs out.
            ASSERT_TRUE (MessageLoop::runUntil ([this] { return listener.isHardwareDetected(); }));
            listener.events.clear();
        }

        // Returns just what this one dispatch brings: whatever was recorded earlier is dropped
        // first. Presence events are left out, because a detection poll may fall into any
        // dispatch.
        juce::StringArray deliver()
        {
            listener.events.clear();
            MessageLoop::dispatchPending();
            return listener.withoutHardware();
        }

        std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
        MidiManager::Ptr manager = new MidiManager (system, MidiManager::Polling::byHand);
        ApplicationEngine::Ptr engine = new ApplicationEngine (manager);
        RecordingEngineListener listener;
        VirtualMidiSystem::PortId out = 0, in = 0;
    };
}

TEST_F (EngineFixture, ANewListenerHearsProgressAndStatusOnceThenPresenceOnceAndOnEachChange)
{
    // Adding the same listener twice must count once, and null must be ignored: otherwise the pair
    // expected below would come twice, or the dispatch would call through null.
    engine->addListener (&listener);
    engine->addListener (&listener);
    engine->addListener (nullptr);
    MessageLoop::dispatchPending();

    EXPECT_EQ (listener.withoutHardware(), juce::StringArray ("progress 0", "status 0"));

    // The first poll's "not detected" goes out although nothing changed: it shows the LED.
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return listener.detected.size() == 1; }));
    EXPECT_FALSE (listener.isHardwareDetected());

    // Many polls that find the same: nothing more.
    const auto pollsFor = [] (int polls) { MessageLoop::runUntil ([] { return false; }, polls * ApplicationEngine::DetectDeviceInfo::detectionIntervalMs); };
    // The condition inside pollsFor is never true, so the loop runs for the full four detection
    // intervals and a repeated report would have time to show up.
    pollsFor (4);
    EXPECT_EQ (listener.detected, juce::Array<bool> (false));

    // An output alone is enough to count as detected; no input is plugged in this test.
    out = system->addOutput (portName);
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return listener.detected.size() == 2; }));
    pollsFor (4);
    system->unplug (out);
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return listener.detected.size() == 3; }));
    pollsFor (4);

    EXPECT_EQ (listener.detected, juce::Array<bool> (false, true, false));
    EXPECT_FALSE (listener.events.joinIntoString (",").contains ("version")) << "no version before the controller reports one";
}

TEST_F (EngineFixture, ErrorsQueuedBeforeADeliveryComeAfterProgressAndStatusEachOnce)
{
    engine->addListener (&listener);
    MessageLoop::dispatchPending();

    // Both reports are made before anything is dispatched. Progress and status are sent as their
    // latest value, so they come once, while each error is kept and delivered by itself: two
    // reports give one pair and two errors.
    engine->firmwareSendStatus (nullptr, "Device Offline");
    engine->firmwareSendStatus (nullptr, "Device Offline");

    EXPECT_EQ (deliver(), juce::StringArray ("progress 0", "status 0", "error 0", "error 0"));
    EXPECT_EQ (deliver(), juce::StringArray());
}

TEST_F (EngineFixture, AnErrorQueuedWithNoListenerReachesNobodyLater)
{
    engine->firmwareSendStatus (nullptr, "Device Offline");
    // This dispatch finds nobody to tell and uses the error up. The listener added afterwards gets
    // the greeting of progress and status and no stale error.
    MessageLoop::dispatchPending();

    engine->addListener (&listener);
    EXPECT_EQ (deliver(), juce::StringArray ("progress 0", "status 0"));
}

//==============================================================================
TEST_F (EngineFixture, StartWithoutAControllerFailsAndLeavesNothingRunning)
{
    engine->addListener (&listener);
    const auto other = system->addOutput ("Other");
    // An unrelated output is open when the start is refused, to show that nothing is sent to
    // whatever port happens to be open.
    manager->openOutputDevice ("Other");
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return listener.detected.size() > 0; }));

    EXPECT_FALSE (engine->startUpdate());
    // The greeting already went out during the wait above, so this pair comes from the refused
    // start, which reports the idle state once more.
    EXPECT_EQ (deliver(), juce::StringArray ("progress 0", "status 0"));
    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::idle);
    EXPECT_TRUE (system->getReceived (other).empty());
}

TEST_F (EngineFixture, NormalAndEmergencyRunsStartDifferently)
{
    engine->addListener (&listener);
    plugSilentController();

    // The emergency pass starts while the normal run is still waiting, as nothing ends that run
    // here. A start during a run begins afresh, so both passes expect the same first events.
    for (const auto emergency : { false, true })
    {
        SCOPED_TRACE (emergency ? "emergency" : "normal");
        engine->setEmergencyMode (emergency);
        system->clearReceived (out);

        ASSERT_TRUE (engine->startUpdate());
        EXPECT_EQ (deliver(), juce::StringArray ("progress 0", "status 1"));
        EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::erasingFirmware);

        const auto sent = system->getReceived (out);

        if (emergency)
        {
            EXPECT_TRUE (sent.empty()) << "no command; the packets follow on the tick";
        }
        else
        {
            ASSERT_EQ (sent.size(), 1u);
            const auto command = BuiltInFirmware::createUpdateModeCommand();
            EXPECT_EQ (juce::Array<juce::uint8> (sent[0].message.getRawData(), sent[0].message.getRawDataSize()), command);

            // Detection has stopped: it neither reopens the port during the wait nor asks.
            system->clearReceived (out);
            MessageLoop::runUntil ([] { return false; }, 250);
            EXPECT_TRUE (system->getReceived (out).empty());
            // No connection is left on the output: the run has closed the port after its command.
            EXPECT_EQ (system->getNumOpenConnections (out), 0);
        }
    }
}

TEST_F (EngineFixture, SenderReportsDriveStatusProgressAndErrors)
{
    engine->addListener (&listener);
    plugSilentController();

    // One row is a list of sender reports and the state they lead to. Where the text is null the
    // number is sent as progress; where there is a text the number is ignored.
    struct Case
    {
        const char* description;
        std::vector<std::pair<const char*, double>> reports; // status text, or nullptr with a progress value
        juce::StringArray expected;
        int expectedStatus;
    };

    // The reports of a row are made before a single dispatch, so just the last values are heard:
    // 0.5 and then 1.0 give "progress 1" alone. The status numbers are the engine's states: 1
    // while erasing, 2 while sending, 3 when complete, 0 when idle. "Device Offline" takes
    // progress from 0.25 back to 0 and adds an error. Texts are compared exactly, so "completed"
    // in lower case, or "Completed " with a space behind it, leaves the run erasing.
    const std::vector<Case> cases {
        { "started", { { "Started", 0 } }, { "progress 0", "status 2" }, ApplicationEngine::sendingFirmware },
        // A run's end brings detection back with no version until the controller answers; this
        // one never gave one, so that is no change and nobody hears of it.
        { "progress then completed keeps the last progress", { { "Started", 0 }, { nullptr, 0.5 }, { nullptr, 1.0 }, { "Completed", 0 } }, { "progress 1", "status 3" }, ApplicationEngine::updateComplete },
        { "device offline", { { "Started", 0 }, { nullptr, 0.25 }, { "Device Offline", 0 } }, { "progress 0", "status 0", "error 0" }, ApplicationEngine::idle },
        { "unknown words change nothing", { { "completed", 0 }, { "Completed ", 0 }, { "Offline", 0 } }, {}, ApplicationEngine::erasingFirmware },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        // Each row starts a new run on top of whatever state the row before it left, be it
        // sending, complete or idle. The start's own events are then dispatched and cleared, so
        // that the row's reports stand alone.
        ASSERT_TRUE (engine->startUpdate());
        MessageLoop::dispatchPending();
        listener.events.clear();

        for (const auto& [status, progress] : c.reports)
        {
            if (status != nullptr)
                engine->firmwareSendStatus (nullptr, status);
            else
                engine->firmwareSendProgress (nullptr, progress);
        }

        EXPECT_EQ (deliver(), c.expected);
        EXPECT_EQ (engine->getUpdateStatus(), c.expectedStatus);
    }
}

TEST_F (EngineFixture, DetectionIsQuietDuringARunAndComesBackWhenItEnds)
{
    engine->addListener (&listener);
    plugSilentController();

    const auto isIdentityRequest = [] (const VirtualMidiSystem::ReceivedMessage& r)
    {
        // A MIDI identity request is F0 7E, a device id, 06 01 F7: six bytes with 01 at index 4.
        // An identity reply has 02 there.
        return r.message.getRawDataSize() == 6 && r.message.getRawData()[4] == 0x01;
    };

    const auto identityRequestsSent = [&]
    {
        const auto received = system->getReceived (out);
        return std::count_if (received.begin(), received.end(), isIdentityRequest);
    };

    for (const auto* end : { "Completed", "Device Offline" })
    {
        SCOPED_TRACE (end);
        ASSERT_TRUE (engine->startUpdate());
        engine->firmwareSendStatus (nullptr, "Started");
        // Cleared after the start, so that neither the run's command nor the requests made before
        // it are counted.
        system->clearReceived (out);

        MessageLoop::runUntil ([] { return false; }, 350);
        EXPECT_EQ (identityRequestsSent(), 0);

        engine->firmwareSendStatus (nullptr, end);
        // The silent controller has not given a version, so detection goes on asking once it is
        // back. Success and failure must both bring it back.
        EXPECT_TRUE (MessageLoop::runUntil ([&] { return identityRequestsSent() > 0; }, 1000));
    }
}

TEST_F (EngineFixture, StartingAgainDuringARunRestartsFromTheBeginning)
{
    engine->addListener (&listener);
    plugSilentController();
    system->clearReceived (out);

    ASSERT_TRUE (engine->startUpdate());
    engine->firmwareSendStatus (nullptr, "Started");
    engine->firmwareSendProgress (nullptr, 0.5);
    // Nothing has been dispatched since the first start, so its 0.5 does not reach the listener:
    // the second start puts progress back to 0 and the state back to erasing first.
    ASSERT_TRUE (engine->startUpdate());

    // The first run's sender is gone (its timers with it); the new one sent its own command.
    EXPECT_EQ (deliver(), juce::StringArray ("progress 0", "status 1"));
    EXPECT_EQ (system->getReceived (out).size(), 2u);
}

TEST_F (EngineFixture, DestroyingTheEngineDuringARunSendsNothingAndCallsNobody)
{
    engine->addListener (&listener);
    plugSilentController();
    // An emergency run sends no command and begins its packets on a timer tick. A sender that
    // outlived the engine would therefore have something to send during the wait below.
    engine->setEmergencyMode (true);
    ASSERT_TRUE (engine->startUpdate());
    system->clearReceived (out);
    listener.events.clear();

    // Gives up the fixture's counted reference, which destroys the engine in the middle of the
    // run. The listener lives on, so a late call would be recorded.
    engine = nullptr;
    MessageLoop::runUntil ([] { return false; }, 600);

    EXPECT_TRUE (system->getReceived (out).empty());
    EXPECT_TRUE (listener.events.isEmpty());
}

//==============================================================================
// Only a version that the controller reports after a restart that followed the last slice
// confirms an update: before that, whatever answers is what ran before the image.
TEST_F (EngineFixture, OnlyAVersionReadAfterARestartThatFollowedTheLastSliceCountsForTheUpdate)
{
    engine->addListener (&listener);
    plugSilentController();

    auto& watch = engine->getUpdateConfirmation();
    // One look by the confirmation, made by hand. The first dispatch hands over what the last step
    // caused, the look judges it, and the second dispatch tells the listener. It follows every
    // step, so that no step's effect is merged with the next one's.
    const auto looked = [&]
    {
        MessageLoop::dispatchPending();
        watch.timerCallback();
        MessageLoop::dispatchPending();
    };

    using Step = std::function<void()>;

    const Step slice = [&] { engine->firmwareSendProgress (nullptr, 0.5); };
    // The progress of 1.0 does not make an earlier restart worthless: the fourth case sends it
    // after the restart and still ends confirmed. A further 0.5 after the restart, as in the first
    // case, does.
    const Step complete = [&] { engine->firmwareSendProgress (nullptr, 1.0); engine->firmwareSendStatus (nullptr, "Completed"); };
    const Step offline = [&] { engine->firmwareSendStatus (nullptr, "Device Offline"); };

    // The ports vanish and come back, and the manager's poll sees each.
    const Step restart = [&]
    {
        system->unplug (out);
        system->unplug (in);
        // This poll has to come while the ports are gone. Polled only after both are back, the
        // manager would find the ports as they were and the restart would go unnoticed.
        manager->timerCallback();
        MessageLoop::dispatchPending();
        system->plug (out);
        system->plug (in);
        manager->timerCallback();
    };

    const auto reply = [&] (EmulatedController::Version version)
    {
        // The version is captured by value, because the step runs long after reply() has returned.
        // The rest may be references: they belong to the test.
        return Step ([&, version]
        {
            // The reply must follow a fresh request. After a restart the ports have to be found
            // again first, and a new message on the output shows that detection is back on them.
            system->clearReceived (out);
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! system->getReceived (out).empty(); })) << "detection asks";
            const auto bytes = EmulatedController::createIdentityReply (version);
            system->sendFromDevice (in, juce::MidiMessage (bytes.getRawDataPointer(), bytes.size(), 0.0));

            // The digits 1, 0 and 5 make 1 + 0/10 + 5/100 = 1.05. The sum is not exact in binary,
            // hence the comparison within a millionth.
            const auto expected = version.major + version.minorFirstDigit / 10.0 + version.minorSecondDigit / 100.0;
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return std::abs (listener.versions.getLast() - expected) < 1.0e-6; }));
        });
    };

    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        int expected;
    };

    // What matters is where the restart falls. Between two slices it does not count, so 1.05
    // afterwards still leaves the run awaiting the return; between the last slice and the
    // completion it does count. Once a valid restart was seen, the version decides: 1.05 confirms
    // and 1.03 is another version. A failed run awaits nothing.
    const Case cases[] = {
        { "a restart before the last slice, then 1.05", { slice, restart, slice, complete, reply ({ 1, 0, 5 }) }, ApplicationEngine::awaitingReturn },
        { "1.05 before the restart", { slice, complete, reply ({ 1, 0, 5 }) }, ApplicationEngine::awaitingReturn },
        { "1.05 before the restart, then again after it", { slice, complete, reply ({ 1, 0, 5 }), restart, reply ({ 1, 0, 5 }) }, ApplicationEngine::confirmed },
        { "a restart between the last slice and the completion, then 1.05", { slice, restart, complete, reply ({ 1, 0, 5 }) }, ApplicationEngine::confirmed },
        { "a restart, then 1.03", { slice, complete, restart, reply ({ 1, 0, 3 }) }, ApplicationEngine::returnedWithOtherVersion },
        { "a failed run", { slice, offline }, ApplicationEngine::notAwaited },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new start replaces the confirmation state that the case before left behind. The look
        // after it lets the watch see the new run before the first step.
        ASSERT_TRUE (engine->startUpdate());
        looked();

        for (const auto& step : c.steps)
        {
            step();
            looked();
        }

        EXPECT_EQ (engine->getConfirmation(), c.expected);
        EXPECT_EQ (listener.confirmations.getLast(), c.expected) << "the listener was told";
    }
}

// A run that waits for other programs to leave the controller's port has sent nothing, and can
// be cancelled; once its first message has gone it cannot.
TEST_F (EngineFixture, ARunWaitingForOtherProgramsTellsThemAndCanBeCancelledUntilItsFirstMessage)
{
    engine->addListener (&listener);
    plugSilentController();
    system->setOtherSenders (out, { "Deck Mixer" });

    auto& waits = listener;
    system->clearReceived (out);

    // Named once the moment given to other copies of the updater to let go has passed.
    ASSERT_TRUE (engine->startUpdate());
    deliver();
    // The last reported wait is compared, not the first, as the run may report another reason to
    // wait before this one. The limit is the time given to other copies plus two seconds of slack.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! waits.portWaits.isEmpty() && waits.portWaits.getLast() == ApplicationEngine::otherSendersConnected; },
                                        FirmwareSysexSender::otherCopiesLetGoMs + 2000));
    EXPECT_EQ (waits.portWaits.getLast(), ApplicationEngine::otherSendersConnected);
    EXPECT_EQ (waits.otherSenders, OtherSenders { OtherSender ("Deck Mixer") });
    EXPECT_TRUE (system->getReceived (out).empty());

    EXPECT_TRUE (engine->cancelUpdate());
    deliver();
    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::idle);
    EXPECT_EQ (waits.portWaits.getLast(), ApplicationEngine::notWaiting);
    EXPECT_TRUE (waits.otherSenders.isEmpty());

    // Nothing left to send it later, when the program has gone.
    system->setOtherSenders (out, {});
    // Three check intervals with the port free again: a run that was merely hidden and not ended
    // would send its command within them.
    MessageLoop::runUntil ([] { return false; }, 3 * FirmwareSysexSender::otherSendersCheckMs);

    for (const auto& r : system->getReceived (out))
        EXPECT_EQ (r.message.getRawDataSize(), 6) << "only detection's identity requests after the cancel";

    // Without other programs the command goes at once, and there is nothing to cancel.
    ASSERT_TRUE (engine->startUpdate());
    EXPECT_FALSE (engine->cancelUpdate());
    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::erasingFirmware);
}

// Two controller ports listed: the run would go to both, and the version read afterwards could
// be either's. Nothing starts and nothing is sent.
TEST_F (EngineFixture, WithTwoControllersListedNothingStartsAndNothingIsSent)
{
    engine->addListener (&listener);
    plugSilentController();
    // A second output of the same name is enough to refuse the start; it needs no input.
    const auto secondOut = system->addOutput (portName);

    EXPECT_FALSE (engine->startUpdate());
    EXPECT_EQ (engine->getStartRefusal(), ApplicationEngine::severalControllers);
    EXPECT_EQ (engine->getControllerPorts(), juce::StringArray (portName, portName));
    MessageLoop::runUntil ([] { return false; }, 300);

    for (const auto port : { out, secondOut })
        for (const auto& r : system->getReceived (port))
            EXPECT_EQ (r.message.getRawDataSize(), 6) << "only detection's identity requests";

    // Nothing is dispatched between the unplug and the start, so the start has to go by the ports
    // of that moment. Its success also clears the reason kept from the refusal.
    system->unplug (secondOut);
    EXPECT_TRUE (engine->startUpdate());
    EXPECT_EQ (engine->getStartRefusal(), ApplicationEngine::notRefused);
}
