// One update run from its start to its outcome, in front of the emulated controller: the outcome
// the engine records, the words each front end shows for it, and what the controller received.

#include "app/TerminalSession.h"
#include "engine/UpdateConfirmation.h"
#include "support/MessageLoop.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/ShortenedClock.h"
#include "support/UpdateRig.h"
#include "ui/MainWindowComponent.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
    // The window's status line, by its place among the children back to front.
    constexpr int statusLabelIndex = 11;

    /** The computer's clock, moved on by the test: a wait measured on it ends when the test says. */
    struct SkippingClock : public Clock
    {
        double now() override { return juce::Time::getMillisecondCounterHiRes() + skippedMs; }
        double skippedMs = 0.0;
    };

    /** A session from the terminal in front of the rig's controller, its words and its end kept. */
    struct Session
    {
        Session (UpdateRig& rig, CommandLine::Mode mode)
            : session (rig.engine, rig.manager, { mode, false, true, "updater" }, { out, err, false, false },
                       [this] (int code) { exitCode = code; })
        {
        }

        std::ostringstream out, err;
        std::optional<int> exitCode;
        TerminalSession session;
    };
}

// Only the controller that was updated confirms the update, late or not: a second unit that
// already runs the built-in version, plugged in beside one that a failed update left in its
// loader, confirms nothing.
TEST (UpdateRun, ALateBuiltInVersionConfirmsOnlyTheUpdatedController)
{
    const struct
    {
        const char* what;
        bool imageBroken;
        bool secondUnitPluggedIn;
        int outcome;
        int confirmation;
        juce::String status, lastBox;
    } cases[] {
        { "the updated controller, back after the wait", false, false, ApplicationEngine::runConfirmed, ApplicationEngine::confirmed,
          "Status: Update Complete: the controller reports Halvorn Control: 1.05",
          "Your Halvorn now reports Halvorn Control: 1.05: the firmware was written whole." },
        { "a failed unit in its loader and a second unit with the built-in version", true, true,
          ApplicationEngine::runDidNotReturn, ApplicationEngine::didNotReturn,
          "Status: Not Confirmed: the firmware may not have been written whole; try an emergency update",
          "Your Halvorn did not come back reporting Halvorn Control: 1.05 within 5 seconds." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ShortenedClock clock (0.02);
        auto options = clock.controllerOptions();
        options.restartMs = 3600000.0; // back only when the test says
        SkippingClock watchClock;
        UpdateRig rig (options, clock.scale, watchClock);
        ScriptedMessageBoxes boxes;
        const MainWindowComponent::Ptr window = new MainWindowComponent (rig.engine, boxes);
        rig.controller.plugIn();
        ASSERT_TRUE (rig.waitForVersion (1.03));
        rig.controller.setDropsBytesDuringNextUpdate (c.imageBroken);

        ASSERT_TRUE (rig.engine->startUpdate());
        ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::updateComplete, clock.updateTimeoutMs())) << rig.describe();

        // The wait ends with the controller away, or silent in its loader.
        MessageLoop::runUntil ([] { return false; }, 300);
        watchClock.skippedMs = UpdateConfirmation::emergencyReturnWaitMs * 2.0;
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.engine->getRunOutcome() == ApplicationEngine::runDidNotReturn; }, 5000))
            << rig.describe();

        std::optional<EmulatedController> secondUnit;

        if (c.secondUnitPluggedIn)
        {
            auto secondOptions = options;
            secondOptions.version = { 1, 0, 5 };
            secondUnit.emplace (rig.system, secondOptions);
            secondUnit->plugIn();
        }
        else
        {
            rig.controller.runPendingTransitionNow();
        }

        ASSERT_TRUE (rig.waitForVersion (1.05)) << rig.describe();
        MessageLoop::runUntil ([] { return false; }, 5 * UpdateConfirmation::checkIntervalMs);

        EXPECT_EQ (rig.engine->getRunOutcome(), c.outcome);
        EXPECT_EQ (rig.engine->getConfirmation(), c.confirmation);
        EXPECT_EQ (rig.updateModeCommands().size(), 1u);

        // The window shows the engine's verdict, and changes none.
        const auto* status = dynamic_cast<juce::Label*> (window->getChildComponent (statusLabelIndex));
        ASSERT_NE (status, nullptr);
        EXPECT_EQ (status->getText(), c.status);
        ASSERT_FALSE (boxes.shown.empty());
        EXPECT_TRUE (boxes.shown.back().message.startsWith (c.lastBox)) << boxes.shown.back().message;
    }
}

// A controller that answers with its version runs its firmware: it is never sent the emergency
// image, whether emergency mode was switched on before it was plugged in or after.
TEST (UpdateRun, AnEmergencyUpdateSendsNothingToAControllerThatAnswers)
{
    for (const auto emergencyFirst : { true, false })
    {
        SCOPED_TRACE (emergencyFirst ? "emergency mode before the controller is plugged in" : "after");
        const ShortenedClock clock (0.02);
        UpdateRig rig (clock.controllerOptions(), clock.scale);

        if (emergencyFirst)
            rig.engine->setEmergencyMode (true);

        rig.controller.plugIn();
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.engine->getDevicePortName().isNotEmpty(); }));

        if (! emergencyFirst)
        {
            ASSERT_TRUE (rig.waitForVersion (1.03));
            rig.engine->setEmergencyMode (true);
        }

        if (rig.engine->startUpdate())
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.engine->getRunOutcome() != ApplicationEngine::runGoesOn; }, 5000));
        else
            EXPECT_EQ (rig.engine->getStartRefusal(), ApplicationEngine::notInRecoveryMode);

        EXPECT_TRUE (rig.engine->getStartRefusal() == ApplicationEngine::notInRecoveryMode
                     || rig.engine->getRunOutcome() == ApplicationEngine::controllerAnswered);
        MessageLoop::runUntil ([] { return false; }, 300);
        EXPECT_TRUE (rig.firmwareSlicesSince (0.0).empty()) << rig.describe();
        EXPECT_TRUE (rig.updateModeCommands().empty());
        EXPECT_EQ (rig.engine->getUpdateStatus(), ApplicationEngine::idle);
    }
}

// The terminal's --recover --yes, with the controller running its firmware, or in its recovery
// mode but held by another program and stopped with Ctrl+C: nothing reaches the controller, and
// the words say so.
TEST (UpdateRun, RecoverFromTheTerminalSendsNothingUnlessTheControllerIsSilent)
{
    const struct
    {
        const char* what;
        std::function<void (EmulatedController&)> connect;
        bool pressCtrlC;
        int exitCode;
        juce::String lastWords;
        OtherSenders otherSenders {};
    } cases[] {
        { "its firmware runs", [] (EmulatedController& c) { c.plugIn(); }, false, CommandLine::ExitCode::refused,
          "Not starting the emergency update: the controller reports Halvorn Control: 1.03, so its firmware runs and it is "
          "not in its recovery mode. Nothing was sent. Start it in its recovery mode as above and run updater --recover again.\n" },
        { "in its recovery mode, its port held by another program, Ctrl+C",
          [] (EmulatedController& c)
          {
              c.setOpenRefused (true);
              c.powerOnInRecoveryMode();
          },
          true, CommandLine::ExitCode::interrupted, "Update stopped before anything was sent: the Halvorn is as it was.\n" },
        // Another program on its port is told first, as for every run: it is the one thing the
        // user must do before any update.
        { "its firmware runs, and another program is connected to its port", [] (EmulatedController& c) { c.plugIn(); }, false,
          CommandLine::ExitCode::otherProgramsConnected, "Close \"Deck Mixer\". Then run again", OtherSenders (OtherSender ("Deck Mixer")) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const ShortenedClock clock (0.02);
        UpdateRig rig (clock.controllerOptions(), clock.scale);
        c.connect (rig.controller);

        if (! c.otherSenders.isEmpty())
        {
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! rig.system->getOutputs().isEmpty(); }));
            const auto output = rig.system->getOutputs().getFirst().identifier.fromFirstOccurrenceOf ("-", false, false).getIntValue();
            rig.system->setOtherSenders (output, c.otherSenders);
        }

        Session run (rig, CommandLine::Mode::recover);

        if (c.pressCtrlC)
        {
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.engine->getUpdateStatus() == ApplicationEngine::erasingFirmware; }, 5000));
            MessageLoop::runUntil ([] { return false; }, 500);
            run.session.quitRequested();
        }

        ASSERT_TRUE (MessageLoop::runUntil ([&] { return run.exitCode.has_value(); }, 10000)) << run.out.str() << run.err.str();
        EXPECT_EQ (*run.exitCode, c.exitCode);
        EXPECT_TRUE (juce::String (run.err.str()).contains (c.lastWords)) << run.err.str();
        EXPECT_FALSE (juce::String (run.out.str()).contains ("Erasing")) << run.out.str();
        EXPECT_TRUE (rig.firmwareSlicesSince (0.0).empty());
        EXPECT_TRUE (rig.updateModeCommands().empty());
    }
}

// A controller that drops off and comes back every 3 s after a whole transfer (a bad cable or
// hub): each return gives it a restart's time, but never beyond the wait's last moment, so the
// run ends and lets go of the update lock.
TEST (UpdateRun, AControllerThatKeepsDroppingOffEndsTheWaitInTime)
{
    auto system = std::make_shared<VirtualMidiSystem>();
    const auto input = system->addInput (productPortName);
    MidiManager::Ptr manager = new MidiManager (system, MidiManager::Polling::byHand);
    ApplicationEngine::State state;
    ApplicationEngine::Updater updater { state };

    struct StepClock : public Clock
    {
        double now() override { return nowMs; }
        double nowMs = 0.0;
    } clock;

    UpdateConfirmation confirmation (manager, updater, state, clock, [] { return 1; });
    juce::Array<int> judged;
    double judgedAtMs = 0.0;
    confirmation.onJudged = [&] (int j)
    {
        judged.add (j);
        judgedAtMs = clock.nowMs;
    };

    manager->openInputDevice (productPortName);
    confirmation.runStarted (productPortName, false);
    confirmation.runCompleted();
    const auto lastMomentMs = (double) confirmation.getLongestWaitMs();

    for (clock.nowMs = 3000.0; clock.nowMs < 10.0 * lastMomentMs && judged.isEmpty(); clock.nowMs += 3000.0)
    {
        system->unplug (input);
        manager->timerCallback();
        MessageLoop::dispatchPending();
        system->plug (input);
        manager->openInputDevice (productPortName);
        confirmation.timerCallback();
    }

    EXPECT_EQ (judged, juce::Array<int> (ApplicationEngine::didNotReturn));
    EXPECT_GE (judgedAtMs, lastMomentMs);
    EXPECT_LT (judgedAtMs, lastMomentMs + 3000.0);
}

// A second controller plugged in while the first restarts into its loader (the 5-second wait)
// would take every slice beside it: no slice goes to either until it is unplugged, and then the
// first takes the whole image.
TEST (UpdateRun, ASecondControllerPluggedInBeforeTheFirstSliceIsSentNothing)
{
    const ShortenedClock clock (0.02);
    UpdateRig rig (clock.controllerOptions(), clock.scale);
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));
    ASSERT_TRUE (rig.engine->startUpdate());

    EmulatedController second (rig.system, clock.controllerOptions());
    second.plugIn();

    ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::sendingFirmware, clock.updateTimeoutMs())) << rig.describe();
    MessageLoop::runUntil ([] { return false; }, juce::roundToInt (20 * clock.packetIntervalMs()));
    EXPECT_TRUE (rig.firmwareSlicesSince (0.0).empty()) << rig.describe();

    const auto slicesTo = [] (const EmulatedController& c)
    {
        size_t n = 0;

        for (const auto& r : c.getReceived())
            if (! UpdateRig::isIdentityRequest (r.message))
                ++n;

        return n;
    };

    EXPECT_EQ (slicesTo (second), 0u);

    second.unplug();
    ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::updateComplete, clock.updateTimeoutMs())) << rig.describe();

    EXPECT_EQ (slicesTo (second), 0u) << "the second controller took part of the image";
    const auto verdict = rig.controller.getLastVerdict();
    ASSERT_TRUE (verdict.has_value());
    EXPECT_TRUE (verdict->isAccepted()) << verdict->reason;
}
