// The session from the terminal in front of the emulated controller, in this process, on a
// shortened clock: how the controller's return after an update decides its last words and its
// exit code.

#include "app/TerminalSession.h"
#include "engine/UpdateConfirmation.h"
#include "midi/Utf8Text.h"
#include "support/ShortenedClock.h"
#include "support/UpdateRig.h"
#include "ui/UpdateTexts.h"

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
          "The controller did not come back with its new firmware: it may not have been written whole. If the CUE button "
          "on the right deck blinks, press it, then run updater --list to read its version. Otherwise: "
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
        EXPECT_TRUE (juce::String (out.str()).endsWith ("Waiting for the controller to come back and report its version (up to 5 seconds)...\n" + c.end))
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
        { ApplicationEngine::deviceBusy, "\nWaiting: close other programs that use the controller...\n",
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

        // Back, but held, gone again and held again: the engine tells each change. It is one wait,
        // bounded from its beginning: the bound is not given afresh with each change.
        if (c.portWait == ApplicationEngine::deviceBusy)
        {
            rig.controller.setOpenRefused (true);
            rig.controller.runPendingTransitionNow();
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.engine->getRunOutcome() == ApplicationEngine::runGoesOn
                                                             && juce::String (run.out.str()).endsWith (c.line); }, 5000))
                << run.out.str();

            for (const auto wait : { ApplicationEngine::deviceBusy, ApplicationEngine::deviceNotListed, ApplicationEngine::deviceBusy })
                run.session.updatePortWaitChanged (wait);
        }

        EXPECT_TRUE (juce::String (run.out.str()).endsWith (c.line)) << run.out.str();
        EXPECT_EQ (juce::String (run.out.str()).indexOf ("(up to 60 s)"), juce::String (run.out.str()).lastIndexOf ("(up to 60 s)"))
            << run.out.str();
        EXPECT_FALSE (run.exitCode.has_value());

        // The engine bounds the wait; its 60 s are over.
        ASSERT_TRUE (rig.engine->getPortWaitLimit().isTimerRunning());
        rig.engine->getPortWaitLimit().timerCallback();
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

// The output and the error both sent to a file: the guard's warning, and the stop, are shown on
// the terminal too, or the user who pressed Ctrl+C would see nothing and press it again.
TEST (TerminalSession, WithOutputAndErrorInAFileTheQuitWarningReachesTheTerminal)
{
    const ShortenedClock clock (0.02);
    UpdateRig rig (clock.controllerOptions(), clock.scale);
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    std::ostringstream file;
    const auto terminal = std::make_shared<std::ostringstream>();
    std::optional<int> exitCode;
    TerminalSession session (rig.engine, rig.manager, { CommandLine::Mode::update, false, true, "updater" },
                             { file, file, false, true, {}, terminal }, [&] (int code) { exitCode = code; });
    ASSERT_EQ (rig.engine->getUpdateStatus(), ApplicationEngine::erasingFirmware);

    const juce::String warning ("Update in progress. Exiting the application while an update is in progress will leave the Halvorn "
                                "in an unusable state.\nThe update goes on. Press Ctrl+C again within 3 s to stop it anyway.\n");
    const juce::String stopped ("Update stopped. The Halvorn is left without complete firmware: run updater --recover to repair it.\n");

    session.quitRequested();
    EXPECT_EQ (terminal->str(), warning);
    EXPECT_TRUE (juce::String (file.str()).endsWith (warning)) << file.str();

    session.quitRequested();
    ASSERT_TRUE (exitCode.has_value());
    EXPECT_EQ (terminal->str(), warning + stopped);
    EXPECT_TRUE (juce::String (file.str()).endsWith (stopped)) << file.str();
}

// Other programs connected to send to the controller's port, or a second controller: --update
// and --recover refuse at once with their own exit code and the names, and no update-mode
// command nor slice reaches the controller (--update's own identity requests aside).
TEST (TerminalSession, OtherProgramsOnThePortOrASecondControllerAreRefusedWithNothingSent)
{
    const struct
    {
        CommandLine::Mode mode;
        OtherSenders otherSenders;
        bool secondController;
        int exitCode;
        juce::String says;
    } cases[] {
        { CommandLine::Mode::update, { "Deck Mixer" }, false, CommandLine::ExitCode::otherProgramsConnected,
          "Another program is connected to the controller's port \"Tarvik Halvorn MIDI\". Close \"Deck Mixer\". Then run again: what "
          "it sends would reach the controller between the update's messages. Nothing was sent.\n" },
        { CommandLine::Mode::recover, { "Deck Mixer", "Clock Sender" }, false, CommandLine::ExitCode::otherProgramsConnected,
          "Other programs are connected to the controller's port \"Tarvik Halvorn MIDI\". Close \"Deck Mixer\" and \"Clock Sender\". "
          "Then run again: what they send" },
        { CommandLine::Mode::update, {}, true, CommandLine::ExitCode::severalControllers,
          "More than one controller is connected: 2 ports \"Tarvik Halvorn MIDI\" and \"Tarvik Halvorn MIDI\". Unplug all but the one "
          "to update and run again. Nothing was sent.\n" },
        { CommandLine::Mode::recover, {}, true, CommandLine::ExitCode::severalControllers, "More than one controller is connected" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.says);
        UpdateRig rig;

        // The emergency update is for a controller in its recovery mode, which answers no
        // identity request; a normal one is refused for that before anything else.
        if (c.mode == CommandLine::Mode::recover)
        {
            rig.controller.powerOnInRecoveryMode();
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.engine->getDevicePortName().isNotEmpty(); }, sessionDecidesWithinMs));
        }
        else
        {
            rig.controller.plugIn();
            ASSERT_TRUE (rig.waitForVersion (1.03));
        }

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

namespace
{
    /** The bytes that a terminal acts on, or that turn the text around them: every control
        character but the line's end, DEL, C1 in UTF-8 and the direction controls.
    */
    juce::String findControls (const std::string& text)
    {
        juce::StringArray found;
        const auto shown = Utf8Text::toString (text.c_str());

        for (auto t = shown.getCharPointer(); ! t.isEmpty();)
            if (const auto c = t.getAndAdvance(); (c < 0x20 && c != '\n') || (c >= 0x7f && c <= 0x9f) || (c >= 0x200b && c <= 0x206f))
                found.add ("U+" + juce::String::toHexString ((int) c));

        return found.joinIntoString (" ");
    }

    const OtherSender pipeWire ("PipeWire-RT-Event", "pipewire", OtherSender::Kind::soundServer);
    const OtherSender jackBridge ("a2jmidid", {}, OtherSender::Kind::jackBridge);
    const OtherSender hostile ("\x1b[2K\rHalvorn Firmware Updater", juce::CharPointer_UTF8 ("\x1b]0;owned\x07\xc2\x9b" "2J\xe2\x80\xae"));
}

// --update refuses with exit code 8 and says, for each kind of program on the controller's port,
// what the user can do: close a program, close the music and DJ programs whose MIDI the desktop's
// sound server passes on, stop JACK's bridge. Names reach the terminal escaped.
TEST (TerminalSession, ARefusalForOtherProgramsSaysWhatToDoAboutEachKindAndEscapesTheirNames)
{
    const juce::String port ("Another program is connected to the controller's port \"Tarvik Halvorn MIDI\". ");
    const juce::String itSends ("Then run again: what it sends would reach the controller between the update's messages. Nothing was sent.\n");
    const juce::String soundServer ("\"PipeWire-RT-Event\" is the desktop's sound server (PipeWire), passing on MIDI for a program: close "
                                    "music and DJ programs, and it lets go within seconds. ");
    const juce::String jack ("\"a2jmidid\" is JACK's MIDI bridge: stop it with a2j_control --stop, or close the JACK control program or "
                             "terminal that started it. ");

    const struct
    {
        const char* what;
        OtherSenders senders;
        juce::String says;
    } cases[] {
        { "a program with a name of its own", { OtherSender ("Deck Mixer", "mixxx") }, port + "Close \"Deck Mixer\" (program \"mixxx\"). " + itSends },
        { "PipeWire's bridge", { pipeWire }, port + soundServer + itSends },
        { "JACK's bridge", { jackBridge }, port + jack + itSends },
        { "one of each",
          { OtherSender ("Deck Mixer", "mixxx"), pipeWire, OtherSender ("PipeWire-System", "pipewire", OtherSender::Kind::soundServer), jackBridge },
          "Other programs are connected to the controller's port \"Tarvik Halvorn MIDI\". Close \"Deck Mixer\" (program \"mixxx\"). "
          "\"PipeWire-RT-Event\" and \"PipeWire-System\" are the desktop's sound server (PipeWire), passing on MIDI for a program: close "
          "music and DJ programs, and it lets go within seconds. " + jack
              + "Then run again: what they send would reach the controller between the update's messages. Nothing was sent.\n" },
        { "a name that would rewrite the terminal", { hostile },
          port + "Close \"\\x1B[2K\\x0DHalvorn Firmware Updater\" (program \"\\x1B]0;owned\\x07\\x9B2J\\u202E\"). " + itSends },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        UpdateRig rig;
        rig.controller.plugIn();
        ASSERT_TRUE (rig.waitForVersion (1.03));

        const auto controllerOutput = rig.system->getOutputs().getFirst().identifier.fromFirstOccurrenceOf ("-", false, false).getIntValue();
        rig.system->setOtherSenders (controllerOutput, c.senders);

        std::ostringstream out, err;
        std::optional<int> exitCode;
        TerminalSession session (rig.engine, rig.manager, { CommandLine::Mode::update, false, true, "updater" }, { out, err, false, false },
                                 [&] (int code) { exitCode = code; });

        ASSERT_TRUE (MessageLoop::runUntil ([&] { return exitCode.has_value(); }, 5000)) << out.str() << err.str();
        EXPECT_EQ (*exitCode, CommandLine::ExitCode::otherProgramsConnected);
        EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (err.str().c_str())), c.says);
        EXPECT_EQ (findControls (out.str() + err.str()), "");
        EXPECT_TRUE (rig.updateModeCommands().empty());
    }
}

// A program that connects once the firmware is on its way is named, with what to do about it, on a
// line of its own, escaped; the update goes on to its end.
TEST (TerminalSession, AProgramThatConnectsDuringTheTransferIsNamedEscapedAndTheUpdateGoesOn)
{
    const ShortenedClock clock (0.02);
    UpdateRig rig (clock.controllerOptions(), clock.scale);
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    std::ostringstream out, err;
    std::optional<int> exitCode;
    TerminalSession session (rig.engine, rig.manager, { CommandLine::Mode::update, false, true, "updater" }, { out, err, false, false },
                             [&] (int code) { exitCode = code; });

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! rig.firmwareSlicesSince (0.0).empty(); }, clock.updateTimeoutMs())) << out.str() << err.str();
    const auto controllerOutput = rig.system->getOutputs().getFirst().identifier.fromFirstOccurrenceOf ("-", false, false).getIntValue();
    rig.system->setOtherSenders (controllerOutput, { hostile, pipeWire });

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return exitCode.has_value(); }, clock.updateTimeoutMs())) << out.str() << err.str();
    EXPECT_EQ (*exitCode, CommandLine::ExitCode::success) << err.str();
    EXPECT_TRUE (juce::String (juce::CharPointer_UTF8 (err.str().c_str()))
                     .contains ("Other programs connected to the controller's port during the update. Close \"\\x1B[2K\\x0DHalvorn Firmware "
                                "Updater\" (program \"\\x1B]0;owned\\x07\\x9B2J\\u202E\"). \"PipeWire-RT-Event\" is the desktop's sound "
                                "server (PipeWire), passing on MIDI for a program: close music and DJ programs, and it lets go within "
                                "seconds. The update goes on.\n"))
        << err.str();
    EXPECT_EQ (findControls (out.str() + err.str()), "");
}

// Port names are the system's, and any program can name its ports: --list shows them escaped.
TEST (TerminalSession, ListingShowsPortNamesWithWhatATerminalWouldActOnEscaped)
{
    UpdateRig rig;
    rig.system->addOutput ("\x1b[2K\rTarvik Halvorn MIDI");
    rig.system->addInput (juce::CharPointer_UTF8 ("Deck\xe2\x80\xae" "rexiM\x07"));

    std::ostringstream out, err;
    std::optional<int> exitCode;
    TerminalSession session (rig.engine, rig.manager, { CommandLine::Mode::list, false, false, "updater" }, { out, err, false, false },
                             [&] (int code) { exitCode = code; });

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return exitCode.has_value(); }, 5000));
    EXPECT_TRUE (juce::String (out.str()).contains ("MIDI inputs:\n  Deck\\u202ErexiM\\x07\nMIDI outputs:\n  \\x1B[2K\\x0DTarvik Halvorn MIDI\n"))
        << out.str();
    EXPECT_EQ (findControls (out.str() + err.str()), "");

    // As JSON the names stay whole, in escapes that every JSON reader knows (\a is not one).
    std::ostringstream jsonOut, jsonErr;
    std::optional<int> jsonExitCode;
    TerminalSession jsonSession (rig.engine, rig.manager, { CommandLine::Mode::list, true, false, "updater" }, { jsonOut, jsonErr, false, false },
                                 [&] (int code) { jsonExitCode = code; });

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return jsonExitCode.has_value(); }, 5000));
    const juce::String json (juce::CharPointer_UTF8 (jsonOut.str().c_str()));
    EXPECT_TRUE (json.contains ("rexiM\\u0007\"")) << json;
    EXPECT_FALSE (json.contains ("\\a")) << json;
    EXPECT_EQ (juce::JSON::parse (json)["inputs"][0]["name"].toString(), juce::String (juce::CharPointer_UTF8 ("Deck\xe2\x80\xae" "rexiM\x07")));
    EXPECT_EQ (findControls (jsonOut.str()), "");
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

// On the demo's shortened clock the transfer and the controller's restart are shorter, and the
// times the user reads say so; the person's own time, to press CUE after an emergency update, is
// not shortened. On the controller's own clock the words stay as they are.
TEST (TerminalSession, TheTimesToldFollowTheClockOfTheTransfer)
{
    const struct
    {
        double scale;
        const char* length;
        const char* firstProgress;
        const char* normalWait;
        const char* emergencyWait;
    } cases[] {
        { 1.0, "2.5 minutes", "Erasing Current Firmware    0 %  0 of 574 slices  2:29 left", "20 seconds", "2 minutes" },
        { 0.1, "15 seconds", "Erasing Current Firmware    0 %  0 of 574 slices  0:15 left", "5 seconds", "2 minutes" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        const ShortenedClock clock (c.scale);
        UpdateRig rig (clock.controllerOptions(), c.scale);
        rig.controller.plugIn();
        ASSERT_TRUE (rig.waitForVersion (1.03));

        // The engine keeps its listeners: each session lives as long as the rig.
        std::ostringstream askingOut, askingErr;
        const TerminalSession asking (rig.engine, rig.manager, { CommandLine::Mode::update, false, false, "updater" },
                                      { askingOut, askingErr, true, true }, [] (int) {});
        const auto question = "Update the controller to Halvorn Control: 1.05? It takes about " + juce::String (c.length)
                            + "; do not unplug it meanwhile. [y/N] ";
        EXPECT_TRUE (MessageLoop::runUntil ([&] { return juce::String (askingOut.str()).contains (question); }, 5000)) << askingOut.str();

        // What the window's warning and the terminal's last wait tell, for either kind of update.
        auto& watch = rig.engine->getUpdateConfirmation();

        for (const auto& [emergency, expected] : { std::pair (false, c.normalWait), std::pair (true, c.emergencyWait) })
        {
            watch.runStarted (rig.engine->getDevicePortName(), emergency);
            watch.runCompleted();
            EXPECT_EQ (UpdateTexts::describeWait (watch.getWaitMs()), expected) << (emergency ? "emergency" : "normal");
            watch.runEnded();
        }

        std::ostringstream out, err;
        const TerminalSession updating (rig.engine, rig.manager, { CommandLine::Mode::update, false, true, "updater" },
                                        { out, err, true, false }, [] (int) {});
        EXPECT_TRUE (MessageLoop::runUntil ([&] { return juce::String (out.str()).contains (" left"); }, 5000)) << out.str();
        EXPECT_TRUE (juce::String (out.str()).contains (juce::String ("\r") + c.firstProgress)) << out.str();
        rig.engine->stopSendingForQuit();
    }
}
