// The program run from a terminal (--list, --update, --recover): the demo as a child process in
// front of its emulated controller, with no display to reach, on a shortened clock. Judged by
// what the demo's controller received (the report the demo writes as it ends), the exit code
// and the text.

#include "app/CommandLine.h"
#include "device/FirmwareUpdate.h"
#include "support/SpawnedProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>

namespace
{
    /** An X display that only listens: any program that tries to reach it leaves a connection
        behind, and gets no answer. Both the abstract and the file socket, as Xlib tries both.
    */
    class ListeningDisplay
    {
    public:
        ListeningDisplay()
        {
            ::mkdir ("/tmp/.X11-unix", 01777);
            number = 700 + juce::Random::getSystemRandom().nextInt (200);
            path = "/tmp/.X11-unix/X" + std::to_string (number);

            for (const auto isAbstract : { true, false })
            {
                const auto fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                std::memcpy (address.sun_path + (isAbstract ? 1 : 0), path.c_str(), path.size());
                const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + path.size() + (isAbstract ? 1 : 0));

                if (! isAbstract)
                    ::unlink (path.c_str());

                if (::bind (fd, (const sockaddr*) &address, length) == 0 && ::listen (fd, 8) == 0)
                    sockets.push_back (fd);
                else
                    ::close (fd);
            }
        }

        ~ListeningDisplay()
        {
            for (const auto fd : sockets)
                ::close (fd);

            ::unlink (path.c_str());
        }

        bool isListening() const { return ! sockets.empty(); }

        std::string environment() const { return "DISPLAY=:" + std::to_string (number); }

        /** How many programs tried to reach it so far. */
        int countConnections() const
        {
            int count = 0;

            for (const auto fd : sockets)
                for (int c; (c = ::accept (fd, nullptr, nullptr)) >= 0; ++count)
                    ::close (c);

            return count;
        }

    private:
        int number = 0;
        std::string path;
        std::vector<int> sockets;
    };

    constexpr double timeScale = 0.02;

    /** The demo as the commands that it suggests name it. */
    juce::String demoCommand()
    {
        return CommandLine::asCommand (juce::File (HALVORN_DEMO_PROGRAM).getFileName());
    }

    /** What the demo's controller received, from the report the demo writes as it ends. */
    struct Received
    {
        int commands = -1, slices = -1;
        juce::String image, firmware;
    };

    /** One run of the demo from a "terminal" that is a file, with no input. */
    struct DemoRun
    {
        DemoRun (const std::vector<std::string>& options, std::vector<std::string> environment = {}, double scale = timeScale)
        {
            std::vector<std::string> command { "/bin/sh", "-c", "exec \"$0\" \"$@\" < /dev/null", HALVORN_DEMO_PROGRAM };
            command.insert (command.end(), options.begin(), options.end());
            start (command, environment, scale);
        }

        /** A command of its own around the demo. */
        struct Command
        {
            std::vector<std::string> arguments;
            double scale = timeScale;
        };

        explicit DemoRun (const Command& command)
        {
            start (command.arguments, {}, command.scale);
        }

        /** On a pseudo-terminal (through script(1)) where the user types the answer; the demo gets
            a quit request after the given time.
        */
        DemoRun (const std::vector<std::string>& options, const std::string& typed, int quitAfterSeconds)
        {
            auto line = "exec timeout -s TERM " + std::to_string (quitAfterSeconds) + " '" + std::string (HALVORN_DEMO_PROGRAM) + "'";

            for (const auto& option : options)
                line += " " + option;

            start ({ "/bin/sh", "-c", "printf '%s\\n' \"$0\" | script -qfec \"$1\" /dev/null", typed, line }, {}, timeScale);
        }

        void start (const std::vector<std::string>& command, std::vector<std::string> environment, double scale)
        {
            environment.push_back ("HALVORN_DEMO_REPORT=" + report.getFile().getFullPathName().toStdString());
            environment.push_back ("HALVORN_DEMO_TIME_SCALE=" + std::to_string (scale));
            environment.push_back (display.environment());
            process = std::make_unique<SpawnedProcess> (command, environment);
        }

        bool waitForOutput (const juce::String& text, int timeoutMs = 20000)
        {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

            while (! process->getOutput().contains (text))
            {
                if (juce::Time::getMillisecondCounterHiRes() > deadline || ! process->isRunning())
                    return process->getOutput().contains (text);

                juce::Thread::sleep (5);
            }

            return true;
        }

        /** Waits for the end; false when it did not come in time (the process is then killed). */
        bool finish (int timeoutMs = 30000)
        {
            end = process->waitForEnd (timeoutMs);
            return end.has_value();
        }

        /** An update that reported complete ends by itself once the controller is back with
            the built-in version: confirmed, exit code 0.
        */
        void finishAfterCompletion()
        {
            ASSERT_TRUE (finish()) << output();
            EXPECT_EQ (exitCode(), CommandLine::ExitCode::success) << output();
        }

        Received received() const
        {
            Received r;

            for (const auto& line : juce::StringArray::fromLines (report.getFile().loadFileAsString()))
            {
                const auto value = line.fromFirstOccurrenceOf (": ", false, false);

                if (line.startsWith ("update-mode commands: ")) r.commands = value.getIntValue();
                if (line.startsWith ("slices: ")) r.slices = value.getIntValue();
                if (line.startsWith ("image: ")) r.image = value;
                if (line.startsWith ("firmware: ")) r.firmware = value;
            }

            return r;
        }

        /** What the program wrote, less the notice of a system where it cannot keep the computer
            awake (this one may have no system bus): that notice comes on stderr as the update
            starts, maybe in the middle of a line.
        */
        juce::String output() const
        {
            auto text = process->getOutput();
            const juce::String notice ("Halvorn Firmware Updater: the computer is not kept awake during the update: ");

            for (int i; (i = text.indexOf (notice)) >= 0;)
                text = text.replaceSection (i, text.indexOfChar (i, '\n') + 1 - i, {});

            return text;
        }

        int exitCode() const { return end.has_value() && end->signal == 0 ? end->exitCode : -1; }

        const juce::TemporaryFile report { ".txt" };
        const ListeningDisplay display;
        std::unique_ptr<SpawnedProcess> process;
        std::optional<SpawnedProcess::End> end;
    };

    /** Bytes that a file or a pipe should never receive: anything below a blank but the newline. */
    juce::String controlCharactersIn (const juce::String& text)
    {
        juce::String found;

        for (auto c : text)
            if (c < 0x20 && c != '\n')
                found << "\\x" << juce::String::toHexString ((int) c);

        return found;
    }

    /** The lines of the output that carry a percentage, in order. */
    juce::StringArray progressLines (const juce::String& output)
    {
        juce::StringArray lines;

        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.contains (" %, ") && line.contains (" of 574 slices, "))
                lines.add (line);

        return lines;
    }

    /** Tells the percentages of the plain progress lines: one each tenth, 10 to 100. */
    void expectEveryTenth (const juce::StringArray& lines, const juce::String& words)
    {
        ASSERT_EQ (lines.size(), 10) << lines.joinIntoString ("\n");

        for (int i = 0; i < lines.size(); ++i)
        {
            EXPECT_TRUE (lines[i].startsWith (words + ": ")) << lines[i];
            EXPECT_EQ (lines[i].fromFirstOccurrenceOf (": ", false, false).getIntValue() / 10, i + 1) << lines[i];
        }

        EXPECT_EQ (lines[9], words + ": 100 %, 574 of 574 slices, 0:00 left");
    }
}

//==============================================================================
TEST (TerminalMode, ListTellsThePortsTheControllerAndItsVersionAsTextAndJson)
{
    {
        DemoRun run ({ "--list" });
        ASSERT_TRUE (run.finish());
        EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::success) << run.output();
        EXPECT_EQ (run.output(), "MIDI inputs:\n"
                                 "  Tarvik Halvorn MIDI  <- the controller, as \"Tarvik Halvorn MIDI\"\n"
                                 "MIDI outputs:\n"
                                 "  Tarvik Halvorn MIDI  <- the controller, as \"Tarvik Halvorn MIDI\"\n"
                                 "Controller: \"Tarvik Halvorn MIDI\", Halvorn Control: 1.03\n"
                                 "Built-in firmware: Halvorn Control: 1.05\n"
                                 "Update: available\n");
        EXPECT_EQ (run.received().commands, 0);
        EXPECT_EQ (run.received().slices, 0);
        EXPECT_EQ (run.display.countConnections(), 0) << "the program reached for the X display";
    }

    {
        DemoRun run ({ "--list", "--json" });
        ASSERT_TRUE (run.finish());
        EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::success) << run.output();
        EXPECT_TRUE (run.output().endsWith ("}\n")) << "one object, on one line";
        EXPECT_EQ (juce::StringArray::fromLines (run.output().trimEnd()).size(), 1);

        const auto json = juce::JSON::parse (run.output());
        const auto outputs = json["outputs"];
        ASSERT_TRUE (outputs.isArray()) << run.output();
        ASSERT_EQ (outputs.size(), 1);
        EXPECT_EQ (outputs[0]["name"].toString(), "Tarvik Halvorn MIDI");
        EXPECT_TRUE ((bool) outputs[0]["controller"]);
        EXPECT_EQ (json["inputs"].size(), 1);
        EXPECT_TRUE ((bool) json["controller"]["found"]);
        EXPECT_EQ (json["controller"]["port"].toString(), "Tarvik Halvorn MIDI");
        EXPECT_EQ (json["controller"]["name"].toString(), "Tarvik Halvorn MIDI");
        EXPECT_EQ (json["controller"]["firmwareVersion"].toString(), "1.03");
        EXPECT_EQ (json["builtInFirmwareVersion"].toString(), "1.05");
        EXPECT_TRUE ((bool) json["controller"]["updateAvailable"]);
        EXPECT_TRUE ((bool) json["midiSystem"]["open"]);
        EXPECT_TRUE (json["midiSystem"]["reason"].isVoid());
        EXPECT_TRUE (json["anotherUpdateRunning"].isBool()) << run.output();
        EXPECT_FALSE ((bool) json["anotherUpdateRunning"]);
        EXPECT_EQ (run.display.countConnections(), 0);
    }

    {
        DemoRun run ({ "--list" }, { "HALVORN_DEMO_VERSION=1.05" });
        ASSERT_TRUE (run.finish());
        EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::success) << run.output();
        EXPECT_TRUE (run.output().endsWith ("Controller: \"Tarvik Halvorn MIDI\", Halvorn Control: 1.05\n"
                                            "Built-in firmware: Halvorn Control: 1.05\n"
                                            "Update: none, the controller is up to date\n"))
            << run.output();
    }

    {
        DemoRun run ({ "--list", "--json" }, { "HALVORN_DEMO_VERSION=1.05" });
        ASSERT_TRUE (run.finish());
        const auto json = juce::JSON::parse (run.output());
        EXPECT_TRUE (json["controller"]["updateAvailable"].isBool()) << run.output();
        EXPECT_FALSE ((bool) json["controller"]["updateAvailable"]) << run.output();
    }

    {
        DemoRun run ({ "--list", "--json" }, { "HALVORN_DEMO_NO_CONTROLLER=1" });
        ASSERT_TRUE (run.finish());
        EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::notFound) << run.output();

        const auto json = juce::JSON::parse (run.output());
        EXPECT_EQ (json["outputs"].size(), 0) << run.output();
        EXPECT_FALSE ((bool) json["controller"]["found"]);
        EXPECT_TRUE (json["controller"]["firmwareVersion"].isVoid());
        EXPECT_TRUE (json["controller"]["updateAvailable"].isVoid()) << "unknown without a version";
    }
}

// The program itself on a computer without the ALSA sequencer, as this one is: it tells of the
// MIDI system and the system's reason, not of a missing controller, and does not wait for one.
TEST (TerminalMode, WithoutTheSequencerTheProgramSaysTheMidiSystemCouldNotBeOpenedAndWhy)
{
    if (juce::File ("/dev/snd/seq").exists())
        GTEST_SKIP() << "this computer has an ALSA sequencer";

    const juce::String closed ("The computer's MIDI system could not be opened: No such file or directory. "
                               "See \"man halvorn-firmware-updater\".");
    const struct
    {
        const char* command;
        juce::String output;
    } cases[] {
        { "exec \"$0\" --list < /dev/null",
          "MIDI inputs:\n"
          "  (none: the computer's MIDI system could not be opened)\n"
          "MIDI outputs:\n"
          "  (none: the computer's MIDI system could not be opened)\n"
          "Controller: not found\n"
          "Built-in firmware: Halvorn Control: 1.05\n" + closed + "\n" },
        { "exec \"$0\" --update --yes < /dev/null", closed.replace (". See", ". Nothing was sent. See") + "\n" },
        { "exec \"$0\" --recover --yes < /dev/null", closed.replace (". See", ". Nothing was sent. See") + "\n" },
        { "exec \"$0\" --list --json < /dev/null 2> /dev/null", {} },
    };

    for (const auto& c : cases)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        DemoRun run (DemoRun::Command { { "/bin/sh", "-c", c.command, HALVORN_UPDATER_PROGRAM } });
        ASSERT_TRUE (run.finish()) << c.command;

        EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::midiSystemUnavailable) << c.command << "\n" << run.output();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0) << c.command << ": no wait for a controller";

        if (c.output.isNotEmpty())
        {
            EXPECT_EQ (run.output(), c.output) << c.command;
            continue;
        }

        const auto json = juce::JSON::parse (run.output());
        EXPECT_FALSE ((bool) json["midiSystem"]["open"]) << run.output();
        EXPECT_EQ (json["midiSystem"]["reason"].toString(), "No such file or directory") << run.output();
        EXPECT_EQ (json["outputs"].size(), 0) << run.output();
    }
}

// A controller that already runs the built-in firmware is left alone, unless asked; one that
// reports another version, newer too, is updated as any other.
TEST (TerminalMode, UpdateLeavesAControllerThatIsUpToDateAloneUnlessAskedToReinstall)
{
    const juce::String upToDate ("The controller is up to date: it already runs the built-in firmware. Nothing was sent; "
                                 "add --reinstall to write it again.\n");

    for (const auto& options : { std::vector<std::string> { "--update", "--yes" }, std::vector<std::string> { "--update" } })
    {
        DemoRun run (options, { "HALVORN_DEMO_VERSION=1.05" });
        ASSERT_TRUE (run.finish());
        EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::success) << run.output();
        EXPECT_TRUE (run.output().endsWith ("Controller: \"Tarvik Halvorn MIDI\", Halvorn Control: 1.05\n"
                                            "Built-in firmware: Halvorn Control: 1.05\n" + upToDate))
            << run.output();

        const auto received = run.received();
        EXPECT_EQ (received.commands, 0);
        EXPECT_EQ (received.slices, 0);
        EXPECT_EQ (received.image, "none");
    }

    for (const auto* version : { "HALVORN_DEMO_VERSION=1.05", "HALVORN_DEMO_VERSION=1.06" })
    {
        DemoRun run ({ "--update", "--yes", "--reinstall" }, { version });
        ASSERT_TRUE (run.finish (60000)) << version;
        EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::success) << version << "\n" << run.output();
        EXPECT_TRUE (run.output().endsWith ("The controller now reports Halvorn Control: 1.05.\n")) << run.output();

        const auto received = run.received();
        EXPECT_EQ (received.commands, 1) << version;
        EXPECT_EQ (received.slices, 574) << version;
        EXPECT_EQ (received.image, "accepted") << version;
    }

    {
        DemoRun run ({ "--update", "--yes" }, { "HALVORN_DEMO_VERSION=1.06" });
        ASSERT_TRUE (run.finish (60000));
        EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::success) << run.output();
        EXPECT_EQ (run.received().slices, 574) << "a newer version is replaced as any other";
    }
}

// Ctrl+C typed at the question, on a terminal: the question's line ends, and the user is told
// that nothing was sent.
TEST (TerminalMode, CtrlCAtTheQuestionEndsItsLineAndSaysThatNothingWasSent)
{
    const auto line = "exec '" + std::string (HALVORN_DEMO_PROGRAM) + "' --update";
    DemoRun run (DemoRun::Command { { "/bin/sh", "-c", "(sleep 2; printf '\\003'; sleep 2) | script -qfec \"$0\" /dev/null", line } });
    ASSERT_TRUE (run.finish());

    const auto output = run.output().replace ("\r\n", "\n");
    EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::interrupted) << output;
    EXPECT_TRUE (output.contains ("do not unplug it meanwhile. [y/N] ")) << output;
    EXPECT_TRUE (output.fromLastOccurrenceOf ("[y/N] ", false, false).trimCharactersAtStart ("^C").startsWith ("\nNothing was sent.\n"))
        << output;

    const auto received = run.received();
    EXPECT_EQ (received.commands, 0);
    EXPECT_EQ (received.slices, 0);
}

// Every way that a run ends before the image is whole: the exit code, the last words, and
// what reached the controller.
TEST (TerminalMode, RunsThatEndBeforeTheImageIsWholeSayWhyAndSendNothingFurther)
{
    const struct
    {
        const char* what;
        std::vector<std::string> options, environment;
        int exitCode;
        juce::String lastLine;
        int commands, leastSlices, mostSlices;
    } cases[] {
        { "no terminal and no --yes", { "--update" }, {}, CommandLine::ExitCode::refused,
          "Not updating: there is no terminal to confirm on, and nothing was sent. Add --yes to update without asking.", 0, 0, 0 },
        { "recovery, no terminal and no --yes", { "--recover" }, {}, CommandLine::ExitCode::refused,
          "Not starting the emergency update: there is no terminal to confirm on, and nothing was sent. Add --yes to start it without asking.", 0, 0, 0 },
        { "no controller", { "--update", "--yes" }, { "HALVORN_DEMO_NO_CONTROLLER=1" }, CommandLine::ExitCode::notFound,
          "Controller not found: no MIDI port \"Tarvik Halvorn MIDI\" or \"Tarvik USB Audio Device MIDI\" appeared within 10 s. "
          "Check that the controller is connected and powered on.", 0, 0, 0 },
        { "unplugged mid-transfer", { "--update", "--yes" }, { "HALVORN_DEMO_UNPLUG_AFTER=100" }, CommandLine::ExitCode::transferFailed,
          "Update Error: Device Offline. Update has been aborted due to an error. Please try the update again. "
          "If you continue to receive this error, contact Customer Support.", 1, 100, 573 },
        { "a mode's option without it", { "--update", "--json" }, {}, CommandLine::ExitCode::usage,
          "Try '" + demoCommand() + " --help' for more information.", -1, -1, -1 },
    };

    for (const auto& c : cases)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        DemoRun run (c.options, c.environment);
        ASSERT_TRUE (run.finish()) << c.what;
        const auto tookMs = juce::Time::getMillisecondCounterHiRes() - start;

        const auto output = run.output();
        EXPECT_EQ (run.exitCode(), c.exitCode) << c.what << "\n" << output;
        EXPECT_EQ (juce::StringArray::fromLines (output.trimEnd()).strings.getLast(), c.lastLine) << c.what << ": nothing after it\n" << output;
        EXPECT_TRUE (output.endsWith ("\n")) << c.what;
        EXPECT_EQ (controlCharactersIn (output), "") << c.what;
        EXPECT_EQ (run.display.countConnections(), 0) << c.what << ": the program reached for the X display";

        const auto received = run.received();
        EXPECT_EQ (received.commands, c.commands) << c.what;
        EXPECT_GE (received.slices, c.leastSlices) << c.what;
        EXPECT_LE (received.slices, c.mostSlices) << c.what;

        if (c.commands == 0)
        {
            EXPECT_EQ (received.firmware, "1.03") << c.what;
        }

        if (c.exitCode == CommandLine::ExitCode::notFound)
        {
            EXPECT_TRUE (output.contains ("Looking for the controller (up to 10 s)...\n")) << output;
            EXPECT_GE (tookMs, 10000.0) << "the whole stated wait";
            EXPECT_LT (tookMs, 14000.0) << "and not much more";
        }
    }
}

TEST (TerminalMode, UpdateWithYesSendsTheWholeImageAndTellsItsProgressInPlainLines)
{
    const juce::TemporaryFile trace (".txt");
    DemoRun run ({ "--update", "--yes", "--midi-log", trace.getFile().getFullPathName().toStdString() });
    ASSERT_TRUE (run.waitForOutput ("Waiting for the controller to come back", 60000)) << run.output();
    run.finishAfterCompletion();

    const auto output = run.output();
    EXPECT_TRUE (output.startsWith ("Looking for the controller (up to 10 s)...\n"
                                    "Controller: \"Tarvik Halvorn MIDI\", Halvorn Control: 1.03\n"
                                    "Built-in firmware: Halvorn Control: 1.05\n"
                                    "Erasing Current Firmware\n"
                                    "Sending App Firmware\n"
                                    "Sending App Firmware: 10 %, "))
        << output;
    EXPECT_TRUE (output.contains ("Sending App Firmware: 100 %, 574 of 574 slices, 0:00 left\n"
                                  "Update Complete\n"
                                  "Your Halvorn will reset itself when ready to be used.\n"
                                  "Waiting for the controller to come back and report its version (up to 5 seconds)...\n"
                                  "The controller now reports Halvorn Control: 1.05.\n"))
        << output;
    expectEveryTenth (progressLines (output), "Sending App Firmware");
    EXPECT_EQ (controlCharactersIn (output), "");
    EXPECT_EQ (run.display.countConnections(), 0);

    const auto received = run.received();
    EXPECT_EQ (received.commands, 1);
    EXPECT_EQ (received.slices, 574);
    EXPECT_EQ (received.image, "accepted");
    EXPECT_EQ (received.firmware, "1.05");

    EXPECT_TRUE (trace.getFile().loadFileAsString().contains (" out \"Tarvik Halvorn MIDI\" F0 00 01 3F 7F 2C 75")) << "--midi-log traces the run";
}

// A script that reads only the first line: the program's writes into the closed pipe fail, and
// the update goes on to the end.
TEST (TerminalMode, AnUpdateGoesOnWhenTheReaderOfItsOutputHasGone)
{
    DemoRun run (DemoRun::Command { { "/bin/sh", "-c", "timeout -s TERM 10 \"$0\" --update --yes < /dev/null | head -n 1", HALVORN_DEMO_PROGRAM } });
    ASSERT_TRUE (run.finish());

    // Then only what goes to stderr.
    EXPECT_TRUE (run.output().startsWith ("Looking for the controller (up to 10 s)...\n")) << run.output();
    EXPECT_FALSE (run.output().contains ("Built-in firmware")) << run.output();

    const auto received = run.received();
    EXPECT_EQ (received.slices, 574);
    EXPECT_EQ (received.image, "accepted");
}

TEST (TerminalMode, RecoverWithYesWaitsForTheRecoveryModeAndSendsTheImageWithoutTheCommand)
{
    DemoRun run ({ "--recover", "--yes" });
    ASSERT_TRUE (run.waitForOutput ("Waiting for the controller to come back", 60000)) << run.output();
    run.finishAfterCompletion();

    const auto output = run.output();
    EXPECT_TRUE (output.startsWith ("To perform an emergency update:\n"
                                    "1. Power Halvorn while holding LOAD A + LOAD B + FWD\n"
                                    "2. Press the blinking CUE button on the right deck\n"
                                    "3. Wait until FX1 is lit on the left deck: the update starts once the controller is found\n"
                                    "Waiting for the controller in its recovery mode (up to 60 s)...\n"
                                    "Checking that the controller is in its recovery mode; nothing is sent until it is...\n"
                                    "Sending App Firmware\n"))
        << output;
    EXPECT_TRUE (output.contains ("Update Complete\nPress the blinking CUE button on the right deck to reset your Halvorn\n")) << output;
    expectEveryTenth (progressLines (output), "Sending App Firmware");
    EXPECT_FALSE (output.contains ("Erasing")) << "the transfer is told as what it is: sending";
    EXPECT_EQ (controlCharactersIn (output), "");

    const auto received = run.received();
    EXPECT_EQ (received.commands, 0);
    EXPECT_EQ (received.slices, 574);
    EXPECT_EQ (received.image, "accepted");
    EXPECT_EQ (received.firmware, "1.05");
}

TEST (TerminalMode, OnATerminalItAsksFirstAndTheProgressIsOneLineThatRewritesItself)
{
    const struct
    {
        const char* typed;
        int commands, slices;
    } cases[] { { "n", 0, 0 }, { "", 0, 0 }, { "y", 1, 574 } };

    for (const auto& c : cases)
    {
        DemoRun run ({ "--update" }, c.typed, 10);
        ASSERT_TRUE (run.finish()) << c.typed;

        // The terminal turns each newline into a carriage return and a newline.
        const auto output = run.output().replace ("\r\n", "\n");
        EXPECT_TRUE (output.contains ("Built-in firmware: Halvorn Control: 1.05\n"
                                      "Update the controller to Halvorn Control: 1.05? It takes about 3 seconds; do not unplug it "
                                      "meanwhile. [y/N] "))
            << output;

        const auto received = run.received();
        EXPECT_EQ (received.commands, c.commands) << c.typed;
        EXPECT_EQ (received.slices, c.slices) << c.typed;

        if (c.commands == 0)
        {
            EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::refused) << output;
            EXPECT_TRUE (output.endsWith ("Nothing was sent.\n")) << output;
            continue;
        }

        EXPECT_EQ (received.image, "accepted");
        EXPECT_TRUE (output.contains ("\rSending App Firmware    0 %  1 of 574 slices  0:03 left\r")) << output;
        EXPECT_TRUE (output.contains ("\rSending App Firmware  100 %  574 of 574 slices  0:00 left\nUpdate Complete\n")) << output;
        EXPECT_FALSE (output.contains ("Sending App Firmware: ")) << "no plain lines on a terminal";
        EXPECT_EQ (controlCharactersIn (output.removeCharacters ("\r")), "") << "no other control characters";
    }
}

// The output sent to a file, with or without the error: the question is still asked on the
// terminal that the answer is typed on, which is then told where the progress goes. The file
// gets the progress, and no question.
TEST (TerminalMode, WithTheOutputRedirectedTheQuestionIsAskedOnTheTerminalAndItSaysWhereTheProgressGoes)
{
    for (const auto* errorTo : { "2>&1", "" })
    {
        SCOPED_TRACE (juce::String ("> file ") + errorTo);
        const juce::TemporaryFile file (".txt");
        DemoRun run ({ "--update", ">", "'" + file.getFile().getFullPathName().toStdString() + "'", errorTo }, "y", 10);
        ASSERT_TRUE (run.finish());

        const auto terminal = run.output().replace ("\r\n", "\n");
        const auto written = file.getFile().loadFileAsString();

        // The answer was typed ahead: the terminal echoed it before the question came.
        const auto asked = terminal.indexOf ("Update the controller to Halvorn Control: 1.05? It takes about 3 seconds; do not "
                                             "unplug it meanwhile. [y/N] ");
        const auto told = terminal.indexOf ("The progress goes to the redirected output, not to this terminal. Do not unplug the "
                                            "controller until the program has ended.\n");
        EXPECT_GE (asked, 0) << "terminal:\n" << terminal << "\nfile:\n" << written;
        EXPECT_GT (told, asked) << "terminal:\n" << terminal;
        EXPECT_FALSE (written.contains ("[y/N]")) << written;
        EXPECT_EQ (progressLines (written).size(), 10) << written;
        EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::success) << "terminal:\n" << terminal << "\nfile:\n" << written;
        EXPECT_EQ (run.received().slices, 574);
    }
}

// The quit guard, in the terminal: on a clock a tenth of the real one, so that there is time
// between the signals.
TEST (TerminalMode, OneQuitRequestWarnsAndTheTransferGoesOnTwoInQuickSuccessionStopIt)
{
    const auto warning = juce::String ("Update in progress. Exiting the application while an update is in progress will leave "
                                       "the Halvorn in an unusable state.\n"
                                       "The update goes on. Press Ctrl+C again within 3 s to stop it anyway.\n");
    {
        DemoRun run ({ "--update", "--yes" }, {}, 0.1);
        ASSERT_TRUE (run.waitForOutput ("Sending App Firmware: 10 %")) << run.output();
        run.process->sendSignal (SIGINT);
        ASSERT_TRUE (run.waitForOutput ("Sending App Firmware: 50 %")) << run.output();
        run.process->sendSignal (SIGHUP);
        ASSERT_TRUE (run.waitForOutput ("Waiting for the controller to come back", 30000)) << run.output();
        run.finishAfterCompletion();

        const auto output = run.output();
        const auto firstWarning = output.indexOf (warning);
        EXPECT_GT (firstWarning, output.indexOf ("Sending App Firmware: 10 %")) << output;
        EXPECT_GT (output.lastIndexOf (warning), firstWarning) << "the second request came seconds later: a warning again\n" << output;
        EXPECT_EQ (progressLines (output).size(), 10) << output;

        const auto received = run.received();
        EXPECT_EQ (received.slices, 574);
        EXPECT_EQ (received.image, "accepted");
    }

    {
        DemoRun run ({ "--update", "--yes" }, {}, 0.1);
        ASSERT_TRUE (run.waitForOutput ("Sending App Firmware: 10 %")) << run.output();
        run.process->sendSignal (SIGINT);
        ASSERT_TRUE (run.waitForOutput ("Press Ctrl+C again")) << run.output();
        run.process->sendSignal (SIGTERM);
        ASSERT_TRUE (run.finish());

        const auto output = run.output();
        EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::interrupted) << output;
        EXPECT_TRUE (output.endsWith (warning + "Update stopped. The Halvorn is left without complete firmware: "
                                                "run " + demoCommand() + " --recover to repair it.\n"))
            << "nothing after\n" << output;

        const auto received = run.received();
        EXPECT_LT (received.slices, 574 * 3 / 10) << "stopped where it was";
        EXPECT_EQ (received.image, "none");
    }
}

//==============================================================================
// The outcome of a completed update rests on the engine's watch for the controller's return.
TEST (TerminalModeConfirm, AnUpdateEndsWithTheVersionTheControllerReportsAndItsExitCode)
{
    const struct
    {
        std::vector<std::string> options;
        std::string environment;
        int exitCode;
        juce::String wait, end;
        const char* image;
        const char* firmware;
    } cases[] {
        { { "--update", "--yes" }, "HALVORN_DEMO_NEXT_VERSION=1.05", CommandLine::ExitCode::success, "5 seconds",
          "The controller now reports Halvorn Control: 1.05.\n", "accepted", "1.05" },
        { { "--recover", "--yes" }, "HALVORN_DEMO_NEXT_VERSION=1.05", CommandLine::ExitCode::success, "2 minutes",
          "The controller now reports Halvorn Control: 1.05.\n", "accepted", "1.05" },
        { { "--update", "--yes" }, "HALVORN_DEMO_NEXT_VERSION=1.04", CommandLine::ExitCode::notConfirmed, "5 seconds",
          "The controller came back, but reports Halvorn Control: 1.04, not Halvorn Control: 1.05: the firmware may not have been "
          "written whole. Run the emergency update: " + demoCommand() + " --recover\n", "accepted", "1.04" },
        // Bytes lost on the way into the loader: it refuses the image, stays silent, and the
        // run ends unconfirmed once the whole wait has passed.
        { { "--update", "--yes" }, "HALVORN_DEMO_DROP_BYTES=1", CommandLine::ExitCode::notConfirmed, "5 seconds",
          "The controller did not come back with its new firmware: it may not have been written whole. If the CUE button on "
          "the right deck blinks, press it, then run " + demoCommand() + " --list to read its version. Otherwise: "
          "Run the emergency update: " + demoCommand() + " --recover\n", "refused", "1.03" },
    };

    for (const auto& c : cases)
    {
        DemoRun run (c.options, { c.environment });
        ASSERT_TRUE (run.finish (90000));
        EXPECT_EQ (run.exitCode(), c.exitCode) << run.output();
        EXPECT_TRUE (run.output().endsWith ("Waiting for the controller to come back and report its version (up to " + c.wait + ")...\n"
                                            + c.end)) << run.output();
        EXPECT_TRUE (run.received().image.startsWith (c.image)) << run.received().image;
        EXPECT_EQ (run.received().firmware, c.firmware);
    }
}

//==============================================================================
namespace
{
    /** The send times of the image's slices in a --midi-log trace: every message sent after the
        update-mode command but the identity requests, which only come again after the image.
    */
    std::vector<double> sliceTimesIn (const juce::File& trace)
    {
        std::vector<double> times;
        auto afterCommand = false;

        for (const auto& line : juce::StringArray::fromLines (trace.loadFileAsString()))
        {
            if (! line.contains (" out \""))
                continue;

            if (line.contains ("\" F0 00 01 3F 7F 2C 75"))
                afterCommand = true;
            else if (afterCommand && ! line.endsWith ("\" F0 7E 7F 06 01 F7"))
                times.push_back (line.upToFirstOccurrenceOf (" ", false, false).getDoubleValue());
        }

        return times;
    }

    /** Waits until the trace holds at least this many slices. */
    bool waitForSlices (const juce::File& trace, size_t count, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (sliceTimesIn (trace).size() < count)
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return false;

            juce::Thread::sleep (5);
        }

        return true;
    }

    /** The demo as a shell command line, its arguments after it. */
    DemoRun::Command shellAroundDemo (const std::string& line, const std::vector<std::string>& arguments, double scale = timeScale)
    {
        std::vector<std::string> command { "/bin/sh", "-c", line, HALVORN_DEMO_PROGRAM };
        command.insert (command.end(), arguments.begin(), arguments.end());
        return { command, scale };
    }
}

// A program started with its standard output or error closed: the framework's own files must
// not take their numbers, or the text would go there. The update ends, and signals are answered.
TEST (TerminalMode, WithStandardOutputOrErrorClosedTheUpdateEndsAndASignalIsAnswered)
{
    for (const auto* closing : { ">&-", "2>&-" })
    {
        {
            const juce::TemporaryFile trace (".txt");
            DemoRun run (shellAroundDemo (std::string ("exec \"$0\" --update --yes --midi-log \"$1\" < /dev/null ") + closing,
                                          { trace.getFile().getFullPathName().toStdString() }));
            ASSERT_TRUE (run.finish (60000)) << closing << ": still running\n" << run.output();
            EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::success) << closing << "\n" << run.output();
            EXPECT_EQ (run.received().slices, 574) << closing;
            EXPECT_EQ (run.received().firmware, "1.05") << closing;
        }

        {
            const juce::TemporaryFile trace (".txt");
            DemoRun run (shellAroundDemo (std::string ("exec \"$0\" --update --yes --midi-log \"$1\" < /dev/null ") + closing,
                                          { trace.getFile().getFullPathName().toStdString() }, 0.1));
            ASSERT_TRUE (waitForSlices (trace.getFile(), 50, 30000)) << closing << "\n" << run.output();
            run.process->sendSignal (SIGTERM);
            ASSERT_TRUE (waitForSlices (trace.getFile(), 60, 10000)) << closing << "\n" << run.output();
            run.process->sendSignal (SIGTERM);
            ASSERT_TRUE (run.finish (10000)) << closing << ": the signals were not answered\n" << run.output();
            EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::interrupted) << closing << "\n" << run.output();
            EXPECT_LT (run.received().slices, 574) << closing;
        }
    }
}

// What the user asked for did not reach the output: as the standard tools do, a failure with
// the system's reason on one line.
TEST (TerminalMode, OutputThatCannotBeWrittenEndsWithAFailureAndTheSystemsReason)
{
    const auto executable = juce::File (HALVORN_DEMO_PROGRAM).getFileName();

    for (const auto* options : { "--list", "--list --json", "--help", "--version" })
    {
        DemoRun run (shellAroundDemo (std::string ("exec \"$0\" ") + options + " < /dev/null > /dev/full", {}));
        ASSERT_TRUE (run.finish()) << options;
        EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::failure) << options << "\n" << run.output();
        EXPECT_EQ (run.output(), executable + ": cannot write the output: " + juce::String (std::strerror (ENOSPC)) + "\n") << options;
    }
}

// Ctrl+S on the terminal, as long as the transfer takes: the output waits, the slices do not.
// The gaps between them are those of the pace; the output comes whole once the terminal goes
// on, each line within the terminal's width.
TEST (TerminalMode, APausedTerminalDelaysNoSliceAndTheLineFitsItsWidth)
{
    constexpr double scale = 0.05;
    constexpr int columns = 40;

    const auto master = posix_openpt (O_RDWR | O_NOCTTY);
    ASSERT_GE (master, 0);
    ASSERT_EQ (grantpt (master), 0);
    ASSERT_EQ (unlockpt (master), 0);
    const std::string terminal (ptsname (master));
    const winsize size { 24, (unsigned short) columns, 0, 0 };
    ioctl (master, TIOCSWINSZ, &size);
    fcntl (master, F_SETFL, O_NONBLOCK);

    std::string shown;
    const auto readTerminal = [&]
    {
        char buffer[4096];

        for (ssize_t n; (n = ::read (master, buffer, sizeof (buffer))) > 0;)
            shown.append (buffer, (size_t) n);
    };

    const juce::TemporaryFile trace (".txt");
    DemoRun run (shellAroundDemo ("exec \"$0\" --update --yes --midi-log \"$1\" < \"$2\" > \"$2\" 2>&1",
                                  { trace.getFile().getFullPathName().toStdString(), terminal }, scale));

    while (sliceTimesIn (trace.getFile()).size() < 20 && run.process->isRunning())
    {
        readTerminal();
        juce::Thread::sleep (5);
    }

    constexpr char stop = 0x13, go = 0x11;
    ASSERT_EQ (::write (master, &stop, 1), 1);
    const auto allSent = waitForSlices (trace.getFile(), 574, 30000);
    ASSERT_EQ (::write (master, &go, 1), 1);

    for (auto ended = false; ! ended;)
    {
        readTerminal();
        ended = run.process->waitForEnd (5).has_value();
    }

    readTerminal();
    ::close (master);
    run.finish();

    EXPECT_TRUE (allSent) << "the transfer waited for the terminal";
    EXPECT_EQ (run.exitCode(), CommandLine::ExitCode::success) << shown;
    EXPECT_EQ (run.received().image, "accepted");
    EXPECT_NE (shown.find ("Update Complete\r\n"), std::string::npos) << shown;
    EXPECT_NE (shown.find ("The controller now reports Halvorn Control: 1.05.\r\n"), std::string::npos) << "the last lines come whole\n" << shown;

    const auto times = sliceTimesIn (trace.getFile());
    ASSERT_EQ (times.size(), 574u);

    const auto intervalMs = FirmwareUpdate::defaultPacketIntervalMs * scale;
    auto shortest = intervalMs, longest = 0.0;

    for (size_t k = 1; k < times.size(); ++k)
    {
        shortest = std::min (shortest, times[k] - times[k - 1]);
        longest = std::max (longest, times[k] - times[k - 1]);
    }

    // Never sooner than the interval (the trace's stamps have three decimals). A paused terminal
    // held the pace up for as long as it stayed paused, here the whole transfer of 7.5 s and
    // more; a machine shared by many builds has delayed a tick by half a second.
    EXPECT_GE (shortest, intervalMs - 0.001);
    EXPECT_LE (longest, intervalMs + 2000.0);

    // Other lines may wrap as any text does; the one that rewrites itself must not.
    auto progressLinesSeen = 0;

    for (const auto& line : juce::StringArray::fromTokens (juce::String (shown), "\r\n", {}))
    {
        if (! line.contains (" %"))
            continue;

        ++progressLinesSeen;
        EXPECT_LT (line.length(), columns) << "[" << line << "]";
    }

    EXPECT_GE (progressLinesSeen, 5);
}
