// The session from the terminal in front of the emulated controller, in this process, on a
// shortened clock: how the controller's return after an update decides its last words and its
// exit code.

#include "app/TerminalSession.h"
#include "engine/UpdateConfirmation.h"
#include "support/ShortenedClock.h"
#include "support/UpdateRig.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
    /** The longest the session itself waits before it decides, for a controller already found:
        its wait for the port and for the identity reply.
    */
    constexpr int sessionDecidesWithinMs = TerminalSession::findControllerMs + TerminalSession::versionWaitMs;
}

TEST (TerminalSession, TheControllersReturnDecidesTheLastWordsAndTheExitCode)
{
    const struct
    {
        const char* what;
        EmulatedController::Version comesBackWith;
        double restartMs;
        int confirmation, exitCode;
        juce::String end;
    } cases[] {
        { "back with the new version", { 1, 0, 5 }, 0.0, ApplicationEngine::confirmed, CommandLine::ExitCode::success,
          "The controller now reports Halvorn Control: 1.05.\n" },
        { "back with another version", { 1, 0, 4 }, 0.0, ApplicationEngine::returnedWithOtherVersion, CommandLine::ExitCode::notConfirmed,
          "The controller came back, but reports Halvorn Control: 1.04, not Halvorn Control: 1.05: the firmware may not have been "
          "written whole. Run the emergency update: updater --recover\n" },
        { "back with 01 00 32, whose number is the built-in one's", { 1, 0, 50 }, 0.0, ApplicationEngine::returnedWithOtherVersion,
          CommandLine::ExitCode::notConfirmed,
          "The controller came back, but reports Halvorn Control: 1.050, not Halvorn Control: 1.05: the firmware may not have been "
          "written whole. Run the emergency update: updater --recover\n" },
        { "not back", { 1, 0, 5 }, 600000.0, ApplicationEngine::didNotReturn, CommandLine::ExitCode::notConfirmed,
          "The controller did not come back with its new firmware: it may not have been written whole. "
          "Run the emergency update: updater --recover\n" },
    };

    for (const auto& c : cases)
    {
        const ShortenedClock clock (0.02);
        auto options = clock.controllerOptions();
        options.nextVersion = c.comesBackWith;

        if (c.restartMs > 0.0)
            options.restartMs = c.restartMs;

        // The engine's watch decides; a controller that is not coming back is given up on once
        // the watch's own clock, the computer's until then, has skipped past its wait.
        struct SkippingClock : public Clock
        {
            double now() override { return juce::Time::getMillisecondCounterHiRes() + skippedMs; }
            double skippedMs = 0.0;
        } watchClock;

        UpdateRig rig (options, clock.scale, watchClock);
        rig.controller.plugIn();
        ASSERT_TRUE (rig.waitForVersion (1.03)) << c.what;

        std::ostringstream out;
        std::optional<int> exitCode;
        TerminalSession session (rig.engine, rig.manager, { CommandLine::Mode::update, false, true, "updater" },
                                 { out, out, false, false }, [&] (int code) { exitCode = code; });

        ASSERT_TRUE (MessageLoop::runUntil ([&] { return juce::String (out.str()).contains ("Waiting for the controller to come back"); },
                                            clock.updateTimeoutMs()))
            << c.what << "\n" << out.str();

        const auto skipEachLookMs = c.confirmation == ApplicationEngine::didNotReturn ? 250.0 : 0.0;

        ASSERT_TRUE (MessageLoop::runUntil ([&]
                                            {
                                                watchClock.skippedMs += skipEachLookMs;
                                                return exitCode.has_value();
                                            },
                                            rig.returnTimeoutMs()))
            << c.what << "\n" << out.str();
        ASSERT_TRUE (exitCode.has_value()) << c.what;
        EXPECT_EQ (*exitCode, c.exitCode) << c.what;
        EXPECT_EQ (rig.engine->getConfirmation(), c.confirmation) << c.what;
        EXPECT_TRUE (juce::String (out.str()).endsWith ("Waiting for the controller to come back and report its version (up to 20 seconds)...\n" + c.end))
            << c.what << "\n" << out.str();
        EXPECT_EQ (rig.controller.getLastVerdict().has_value() && rig.controller.getLastVerdict()->isAccepted(), true) << c.what;
    }
}

// The output sent to a file while the user answers on the terminal: the question must still
// reach the user, or the program would seem to hang while it waits for the answer.
TEST (TerminalSession, WithTheOutputInAFileTheQuestionGoesWhereTheUserSeesIt)
{
    const ShortenedClock clock (0.02);
    UpdateRig rig (clock.controllerOptions());
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    std::ostringstream out, err;
    std::optional<int> exitCode;
    const TerminalSession session (rig.engine, rig.manager, { CommandLine::Mode::update, false, false, "updater" },
                                   { out, err, false, true }, [&] (int code) { exitCode = code; });

    const juce::String question ("Update the controller to Halvorn Control: 1.05? It takes about 2.5 minutes; do not unplug it "
                                 "meanwhile. [y/N] ");
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return juce::String (err.str()).contains (question); }, 5000))
        << "out:\n" << out.str() << "\nerr:\n" << err.str();
    EXPECT_TRUE (juce::String (out.str()).contains ("Built-in firmware: Halvorn Control: 1.05\n")) << out.str();
    EXPECT_FALSE (juce::String (out.str()).contains ("[y/N]")) << out.str();
}

namespace
{
    /** A session from the terminal in front of the rig's controller, its words and its end kept. */
    struct SessionRun
    {
        SessionRun (UpdateRig& rig, bool assumeYes)
            : session (rig.engine, rig.manager, { CommandLine::Mode::update, false, assumeYes, "updater" },
                       { out, err, false, false }, [this] (int code) { exitCode = code; })
        {
        }

        std::ostringstream out, err;
        std::optional<int> exitCode;
        TerminalSession session;
    };

    size_t countUpdateMessages (const UpdateRig& rig)
    {
        return rig.updateModeCommands().size() + rig.firmwareSlicesSince (0.0).size();
    }
}

// A controller whose port is listed but which gives no version is busy, held by another
// program, or in its recovery mode: an update of it would erase what it runs for nothing.
TEST (TerminalSession, UpdateNeedsAVersionReadFromTheController)
{
    for (const auto assumeYes : { true, false })
    {
        SCOPED_TRACE (assumeYes ? "--yes" : "without --yes");
        const ShortenedClock clock (0.02);
        UpdateRig rig (clock.controllerOptions(), clock.scale);
        rig.controller.setAnswersIdentityRequests (false);
        rig.controller.plugIn();
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.engine->getDevicePortName().isNotEmpty(); }));

        SessionRun run (rig, assumeYes);
        EXPECT_FALSE (run.exitCode.has_value()) << "it waits for the version first";

        run.session.timerCallback(); // the version's wait is over
        MessageLoop::dispatchPending();

        ASSERT_TRUE (run.exitCode.has_value()) << run.out.str() << run.err.str();
        EXPECT_EQ (*run.exitCode, CommandLine::ExitCode::notFound);
        EXPECT_EQ (run.err.str(), "Controller not found: its port \"Tarvik Halvorn MIDI\" is listed, but it reported no version within 3 s. "
                                  "Nothing was sent. Check that it is powered on and that no other program uses it, then try again. "
                                  "If it is in its recovery mode (FX1 lit on the left deck), run updater --recover instead.\n");
        EXPECT_EQ (run.out.str(), "Looking for the controller (up to 10 s)...\n");

        MessageLoop::runUntil ([] { return false; }, 300);
        EXPECT_EQ (countUpdateMessages (rig), 0u);
    }
}

// The controller went away after the update-mode command and does not come back, or comes back
// with its port held by another program: the window waits on with its status line, but nobody
// may watch a terminal's session, so each wait is bounded and says what to do.
TEST (TerminalSession, AWaitForTheControllerEndsAndSaysWhatToDo)
{
    const struct
    {
        int portWait;
        const char* line;
        const char* message;
    } cases[] {
        { ApplicationEngine::deviceNotListed, "\nWaiting for the controller to come back (up to 60 s)...\n",
          "The controller did not come back within 60 s after the command that starts its update; no firmware was "
          "sent. If it is in its recovery mode (FX1 lit on the left deck), or does not start normally, run "
          "updater --recover.\n" },
        { ApplicationEngine::deviceBusy, "\nWaiting: close other programs that use the controller (up to 60 s)...\n",
          "The controller's port stayed in use by another program for 60 s; nothing more was sent. Close the "
          "programs that use the controller and run again; if the controller does not start normally, run "
          "updater --recover.\n" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const ShortenedClock clock (0.02);
        auto options = clock.controllerOptions();
        options.manualTransitions = true; // gone once it has the command, until the test says
        UpdateRig rig (options, clock.scale);
        rig.controller.plugIn();
        ASSERT_TRUE (rig.waitForVersion (1.03));

        SessionRun run (rig, true);
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return juce::String (run.out.str()).contains ("Waiting for the controller to come back"); },
                                            clock.updateTimeoutMs()))
            << run.out.str();

        // Back, but held: the engine tells it so.
        if (c.portWait == ApplicationEngine::deviceBusy)
            run.session.updatePortWaitChanged (c.portWait);

        EXPECT_TRUE (juce::String (run.out.str()).endsWith (c.line)) << run.out.str();
        EXPECT_FALSE (run.exitCode.has_value());

        run.session.timerCallback(); // the 60 s are over
        MessageLoop::dispatchPending();

        ASSERT_TRUE (run.exitCode.has_value());
        EXPECT_EQ (*run.exitCode, CommandLine::ExitCode::transferFailed);
        EXPECT_EQ (run.err.str(), c.message);

        // Back now, it is sent nothing more.
        rig.controller.runPendingTransitionNow();
        MessageLoop::runUntil ([] { return false; }, 300);
        EXPECT_EQ (rig.updateModeCommands().size(), 1u);
        EXPECT_EQ (rig.firmwareSlicesSince (0.0).size(), 0u);
    }
}

// A quit request as the update starts, before the session has been told of its first status:
// the update runs, so the guard's way is taken, warning first and stopping at the second.
TEST (TerminalSession, AQuitRequestAsTheUpdateStartsGoesThroughTheGuard)
{
    const ShortenedClock clock (0.02);
    UpdateRig rig (clock.controllerOptions(), clock.scale);
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    SessionRun run (rig, true); // the version is known: it starts at once
    ASSERT_EQ (rig.engine->getUpdateStatus(), ApplicationEngine::erasingFirmware);

    run.session.quitRequested();
    EXPECT_FALSE (run.exitCode.has_value()) << run.err.str();
    EXPECT_TRUE (juce::String (run.err.str()).contains ("The update goes on. Press Ctrl+C again within 3 s to stop it anyway.\n"))
        << run.err.str();

    run.session.quitRequested();
    ASSERT_TRUE (run.exitCode.has_value());
    EXPECT_EQ (*run.exitCode, CommandLine::ExitCode::interrupted);
    EXPECT_TRUE (juce::String (run.err.str()).endsWith ("Update stopped. The Halvorn is left without complete firmware: run updater "
                                                        "--recover to repair it.\n"))
        << run.err.str();

    const auto sentAtStop = countUpdateMessages (rig);
    MessageLoop::runUntil ([] { return false; }, 300);
    EXPECT_EQ (countUpdateMessages (rig), sentAtStop) << "sent after the stop";
}

// Other programs connected to send to the controller's port, or a second controller: --update
// and --recover refuse at once with their own exit code and the names, and no update-mode
// command nor slice reaches the controller (--update's own identity requests aside).
TEST (TerminalSession, OtherProgramsOnThePortOrASecondControllerAreRefusedWithNothingSent)
{
    const struct
    {
        CommandLine::Mode mode;
        juce::StringArray otherSenders;
        bool secondController;
        int exitCode;
        juce::String says;
    } cases[] {
        { CommandLine::Mode::update, { "Deck Mixer" }, false, CommandLine::ExitCode::otherProgramsConnected,
          "Other programs are connected to the controller's port \"Tarvik Halvorn MIDI\": \"Deck Mixer\". Close it and run again: what "
          "they send would reach the controller between the update's messages. Nothing was sent.\n" },
        { CommandLine::Mode::recover, { "Deck Mixer", "Clock Sender" }, false, CommandLine::ExitCode::otherProgramsConnected,
          "\"Deck Mixer\" and \"Clock Sender\". Close them and run again" },
        { CommandLine::Mode::update, {}, true, CommandLine::ExitCode::severalControllers,
          "More than one controller is connected: 2 ports \"Tarvik Halvorn MIDI\" and \"Tarvik Halvorn MIDI\". Unplug all but the one "
          "to update and run again. Nothing was sent.\n" },
        { CommandLine::Mode::recover, {}, true, CommandLine::ExitCode::severalControllers, "More than one controller is connected" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.says);
        UpdateRig rig;
        rig.controller.plugIn();
        ASSERT_TRUE (rig.waitForVersion (1.03));

        const auto controllerOutput = rig.system->getOutputs().getFirst().identifier.fromFirstOccurrenceOf ("-", false, false).getIntValue();
        rig.system->setOtherSenders (controllerOutput, c.otherSenders);

        if (c.secondController)
            rig.system->addOutput (productPortName);

        std::ostringstream out, err;
        std::optional<int> exitCode;
        TerminalSession session (rig.engine, rig.manager, { c.mode, false, true, "updater" }, { out, err, false, false },
                                 [&] (int code) { exitCode = code; });

        ASSERT_TRUE (MessageLoop::runUntil ([&] { return exitCode.has_value(); }, sessionDecidesWithinMs)) << out.str() << err.str();
        EXPECT_EQ (*exitCode, c.exitCode);
        EXPECT_TRUE (juce::String (err.str()).contains (c.says)) << err.str();

        // Given time in which a waiting run would have sent its first message.
        MessageLoop::runUntil ([] { return false; }, 600);
        EXPECT_TRUE (rig.updateModeCommands().empty());
        EXPECT_TRUE (rig.firmwareSlicesSince (0.0).empty());
    }
}

// --list with two controllers lists both, says so, and still ends as found.
TEST (TerminalSession, ListingTwoControllersSaysThatAnUpdateIsRefused)
{
    UpdateRig rig;
    rig.controller.plugIn();
    rig.system->addOutput (productPortName);
    ASSERT_TRUE (rig.waitForVersion (1.03));

    std::ostringstream out, err;
    std::optional<int> exitCode;
    TerminalSession session (rig.engine, rig.manager, { CommandLine::Mode::list, false, false, "updater" }, { out, err, false, false },
                             [&] (int code) { exitCode = code; });

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return exitCode.has_value(); }, sessionDecidesWithinMs));
    EXPECT_EQ (*exitCode, CommandLine::ExitCode::success);
    EXPECT_TRUE (juce::String (out.str()).contains ("MIDI outputs:\n  Tarvik Halvorn MIDI  <- the controller, as \"Tarvik Halvorn MIDI\"\n"
                                                    "  Tarvik Halvorn MIDI  <- the controller, as \"Tarvik Halvorn MIDI\"\n"))
        << out.str();
    EXPECT_TRUE (juce::String (out.str()).contains ("Several controllers: 2 of the outputs above are a controller's, and any of "
                                                    "them may have answered. An update is refused until all but the one to "
                                                    "update are unplugged.\n"))
        << out.str();
}
