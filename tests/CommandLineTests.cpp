/*
 * Checks how the program's command line is read and answered, first in process and then on the
 * built executables. The in-process tests feed argument lists to the parser and compare the
 * resulting options, or pass them on through one helper that captures both output streams and the
 * exit code. The later tests start the real programs without a display and compare their exit
 * codes and texts, down to the last line break. The expected messages are therefore spelled out in
 * both halves, and a change of wording has to be made in each of them.
 */
#include "app/ApplicationTexts.h"
#include "app/CommandLine.h"
#include "midi/Utf8Text.h"

#if ! JUCE_WINDOWS
 #include "support/SpawnedProcess.h"

 #include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <sstream>

namespace
{
    using Request = CommandLine::Request;

    // The fields show up in different places of the answers: the first two make the version line,
    // the third is the command in the usage text and the prefix of error messages, and the fourth
    // is a line of the help. The tests below spell out the resulting texts, so changing a field
    // here means changing them too.
    const CommandLine::Program updater { "Halvorn Firmware Updater", "1.0.7", "halvorn-firmware-updater",
                                         "Updates the firmware of a Tarvik Halvorn USB MIDI DJ controller." };

    // What a user would see of one call: the exit code and the text on each stream, kept apart so
    // that a test can tell that nothing went to the wrong one.
    struct Answer
    {
        // Empty when the arguments ask for nothing to be answered and the program should go on to
        // run; that differs from 0, which means answered and done.
        std::optional<int> exitCode;
        std::string out, err;
    };

    // Chains the parser and the answering step just as a start of the program would, but with
    // string streams in place of the process's own, so no process is needed. Tests that need
    // another executable name pass their own program.
    Answer answer (const juce::StringArray& arguments, const CommandLine::Program& program = updater)
    {
        std::ostringstream out, err;
        const auto exitCode = CommandLine::answerWithoutRunning (CommandLine::parse (arguments), program, out, err);
        return { exitCode, out.str(), err.str() };
    }
}

//==============================================================================
TEST (CommandLine, ParsesTheArgumentsInOrder)
{
    // Each row holds arguments and the options they must give. Reading stops at the first help or
    // version option, or at the first fault: in "--midi-log=t.txt --version --bogus" the path is
    // kept and the bad option is never reported, while "--bogus --help" reports the fault and
    // shows no help. A separate "--midi-log" takes whatever follows as its value, even "--help",
    // and a later path replaces an earlier one.
    const struct
    {
        juce::StringArray arguments;
        Request request;
        // Path and error are independent: "--midi-log t.txt extra" leaves the path set to t.txt
        // although the third argument is a fault.
        juce::String midiLogPath, error;
    } cases[] {
        { {}, Request::run, "", "" },
        { { "--midi-log", "/tmp/a trace.txt" }, Request::run, "/tmp/a trace.txt", "" },
        { { "--midi-log=trace.txt" }, Request::run, "trace.txt", "" },
        { { "--midi-log", "first.txt", "--midi-log=second.txt" }, Request::run, "second.txt", "" },
        { { "--midi-log", "--help" }, Request::run, "--help", "" },
        { { "--help" }, Request::showHelp, "", "" },
        { { "-h" }, Request::showHelp, "", "" },
        { { "--version" }, Request::showVersion, "", "" },
        { { "--midi-log=t.txt", "--version", "--bogus" }, Request::showVersion, "t.txt", "" },
        { { "--help", "--version" }, Request::showHelp, "", "" },
        { { "--bogus", "--help" }, Request::run, "", "unknown option '--bogus'" },
        { { "--help=yes" }, Request::run, "", "unknown option '--help=yes'" },
        { { "-v" }, Request::run, "", "unknown option '-v'" },
        { { "--Version" }, Request::run, "", "unknown option '--Version'" },
        { { "--midi-log" }, Request::run, "", "option '--midi-log' needs a file name" },
        { { "--midi-log=" }, Request::run, "", "option '--midi-log' needs a file name" },
        { { "--midi-log", "" }, Request::run, "", "option '--midi-log' needs a file name" },
        { { "trace.txt" }, Request::run, "", "unexpected argument 'trace.txt'" },
        { { "--midi-log", "t.txt", "extra" }, Request::run, "t.txt", "unexpected argument 'extra'" },
    };

    for (const auto& c : cases)
    {
        const auto options = CommandLine::parse (c.arguments);
        // The separator keeps the arguments apart in a failure message, as a path such as "/tmp/a
        // trace.txt" has a space of its own.
        const auto given = c.arguments.joinIntoString (" | ");

        // All three are compared in every row, so a fault must also leave the request at run and
        // an accepted line must leave the error empty.
        EXPECT_EQ (options.request, c.request) << given;
        EXPECT_EQ (options.midiLogPath, c.midiLogPath) << given;
        EXPECT_EQ (options.error, c.error) << given;
    }
}

TEST (CommandLine, HelpDocumentsEveryOptionOnStdout)
{
    const auto result = answer ({ "--help" });
    EXPECT_EQ (result.exitCode, 0);
    EXPECT_EQ (result.err, "");

    const auto& help = result.out;
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // that the help begins with this line; anything else gives npos.
    EXPECT_EQ (help.rfind ("Usage: halvorn-firmware-updater [--midi-log FILE]\n", 0), 0u) << help;
    EXPECT_NE (help.find ("\nUpdates the firmware of a Tarvik Halvorn USB MIDI DJ controller.\n"), std::string::npos) << help;

    // The spaces around an option are part of the search: they tie it to its row in the option
    // list, where the usage line alone would not match.
    for (const auto* option : { "  --midi-log FILE  ", "--midi-log=FILE", "  -h, --help  ", "  --version  " })
        EXPECT_NE (help.find (option), std::string::npos) << option << " in\n" << help;

    EXPECT_EQ (help.back(), '\n');
}

TEST (CommandLine, VersionIsTheNameAndNumberOnOneLine)
{
    const auto result = answer ({ "--version" });
    EXPECT_EQ (result.exitCode, 0);
    // An exact comparison, so that a script can read the version from a single line with nothing
    // before or after it.
    EXPECT_EQ (result.out, "Halvorn Firmware Updater 1.0.7\n");
    EXPECT_EQ (result.err, "");
}

TEST (CommandLine, VersionIsTheOneThatThePackageAndTheExecutablesMetadataCarry)
{
    // The macro comes from the build, the constant from the source; comparing them makes a version
    // raised in only one of the two fail here. The string comparison looks at the characters, not
    // at the pointers.
    EXPECT_STREQ (ApplicationTexts::applicationVersion, HALVORN_PROJECT_VERSION);
}

TEST (CommandLine, AFaultIsToldOnStderrWithExitCodeTwo)
{
    const auto result = answer ({ "--bogus" });
    // A script can tell a mistyped call from a finished one by this code, and the empty stdout
    // means that a pipe reading the output gets no error text as data.
    EXPECT_EQ (result.exitCode, 2);
    EXPECT_EQ (result.out, "");
    EXPECT_EQ (result.err, "halvorn-firmware-updater: unknown option '--bogus'\n"
                           "Try 'halvorn-firmware-updater --help' for more information.\n");
}

TEST (CommandLine, AnExecutableNameWithSpacesIsQuotedWhereItIsACommand)
{
    // A copy, so that the shared program keeps its name for the other tests.
    auto program = updater;
    program.executable = "Halvorn Firmware Updater";

    // Quotes appear only where the name is meant to be typed, in the usage line and in the hint.
    // As the prefix of the error message it stays bare, since nobody pastes that into a shell.
    EXPECT_EQ (answer ({ "--help" }, program).out.rfind ("Usage: \"Halvorn Firmware Updater\" [--midi-log FILE]\n", 0), 0u);
    EXPECT_EQ (answer ({ "-x" }, program).err, "Halvorn Firmware Updater: unknown option '-x'\n"
                                               "Try '\"Halvorn Firmware Updater\" --help' for more information.\n");
}

TEST (CommandLine, ArgumentsToRunWithPrintNothing)
{
    // No arguments at all and a valid log path are both plain requests to run, so the answering
    // step must leave the exit code empty and both streams untouched.
    for (const auto& arguments : { juce::StringArray(), juce::StringArray { "--midi-log", "trace.txt" } })
    {
        const auto result = answer (arguments);
        EXPECT_FALSE (result.exitCode.has_value()) << arguments.joinIntoString (" ");
        EXPECT_EQ (result.out, "");
        EXPECT_EQ (result.err, "");
    }
}

//==============================================================================
// The built programs, run as a user runs them, with no display: an answer that tried to open a
// window would fail or never end.
TEST (CommandLine, ProgramsAnswerAndEndWithoutAWindow)
{
   #if JUCE_WINDOWS
    // The skip leaves the test function at once, so nothing below it runs on Windows, though it
    // still has to compile there.
    GTEST_SKIP() << "Linux only: it parts the programs' streams with /bin/sh and runs them without an X display; "
                    "under Wine scripts/test-windows.sh asks the Windows programs the same questions";
   #endif

    // One file serves all the runs: the shell's redirection empties it before each program starts,
    // so no text is left over from the run before. It is deleted when this object goes out of
    // scope.
    const juce::TemporaryFile stderrFile (".txt");

    const struct
    {
        const char* program;
        const char* name;
    } programs[] { { HALVORN_UPDATER_PROGRAM, "Halvorn Firmware Updater" },
                   { HALVORN_DEMO_PROGRAM, "Halvorn Firmware Updater Demo" } };

    for (const auto& p : programs)
    {
        // The programs name themselves by their file name in messages, so the expected texts are
        // built from the path that the build gives.
        const auto executable = juce::File (p.program).getFileName();

        // The version is written out here, so this row has to follow when the project's version is
        // raised. For "--help" the empty output is a placeholder: that row is checked by its parts
        // further down, not against this field.
        const struct
        {
            juce::String option;
            int exitCode;
            juce::String out, err;
        } cases[] {
            { "--version", 0, juce::String (p.name) + " 1.0.7\n", "" },
            { "--help", 0, "", "" },
            { "--bogus", 2, "", executable + ": unknown option '--bogus'\n"
                                    + "Try '" + executable.quoted() + " --help' for more information.\n" },
            // Asked to run, it needs the display that is not there: a message, not a crash.
            { "--midi-log=/dev/null", 1, "", executable + ": there is no display to show the window on. Start it from a desktop session.\n" },
        };

        for (const auto& c : cases)
        {
            const auto what = executable + " " + c.option;

            juce::ChildProcess process;
            // The shell receives the program as $0, the option as $1 and the stderr file as $2, so
            // names with spaces need no quoting of their own. With exec the program takes the
            // shell's place, which makes the exit code and the process to kill its own. Only
            // stdout comes back through the pipe, and env takes DISPLAY away first.
            ASSERT_TRUE (process.start ({ "/usr/bin/env", "-u", "DISPLAY", "/bin/sh", "-c", "exec \"$0\" \"$1\" 2> \"$2\"",
                                          p.program, c.option, stderrFile.getFile().getFullPathName() },
                                        juce::ChildProcess::wantStdOut))
                << what;

            // A program that opened a window would wait for a user for ever, so after 20 seconds
            // it is killed and the test ends there.
            if (! process.waitForProcessToFinish (20000))
            {
                process.kill();
                FAIL() << what << " did not end";
            }

            // Read only once the process has ended, as reading to the end of the output of a
            // running program would wait for it and defeat the time limit above.
            const auto out = process.readAllProcessOutput();
            EXPECT_EQ ((int) process.getExitCode(), c.exitCode) << what;
            EXPECT_EQ (stderrFile.getFile().loadFileAsString(), c.err) << what;

            // The full help text is not repeated here; its start and one option row are enough to
            // show that the built program gives it with its own name filled in.
            if (c.option == "--help")
            {
                EXPECT_TRUE (out.startsWith ("Usage: " + executable.quoted() + " [--midi-log FILE]\n")) << out;
                EXPECT_TRUE (out.contains ("  --midi-log FILE  ")) << out;
            }
            else
            {
                EXPECT_EQ (out, c.out) << what;
            }
        }
    }
}

#if ! JUCE_WINDOWS
// Text from outside that is not UTF-8 never reaches the framework, which would overrun its
// copy of it: an argument, the path the program was started under, the folder it was started
// in. The programs end with a message naming it. A well-formed argument in any script still
// reaches the program's own parsing. (On Windows the framework reads the command line as
// UTF-16 from the system, not these bytes.)
TEST (CommandLine, ProgramsRefuseTextThatIsNotUtf8)
{
    // Joined to the odd bytes at run time rather than written in the same literal, where a hex
    // escape would swallow a following 'A' as another digit.
    const std::string longTail (200, 'A');

    // A folder whose name is not UTF-8.
    const auto oddFolder = juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toStdString()
                         + "/halvorn-\xff" + std::to_string (juce::Random::getSystemRandom().nextInt64());
    // Made with the system call, because the framework's file class must not be given this name.
    // The random number keeps runs from meeting each other's folder, and without the folder the
    // last-but-one case could not run.
    ASSERT_EQ (::mkdir (oddFolder.c_str(), 0700), 0);

    for (const std::string program : { HALVORN_UPDATER_PROGRAM, HALVORN_DEMO_PROGRAM })
    {
        // The part after the last slash; a path without one is kept whole, since npos + 1 wraps to
        // 0.
        const auto executable = program.substr (program.find_last_of ('/') + 1);
        // The expected escapes are passed in by hand, such as \xC0\x80 for the two bytes C0 80, so
        // the cases check the program's escaping instead of repeating it. Only the folder, whose
        // name is random, goes through the shared function.
        const auto refused = [&] (const std::string& what, const std::string& escaped)
        {
            return executable + ": " + what + " is not valid UTF-8 text: '" + escaped + "'\n";
        };

        // The bytes are ill-formed in different ways: a continuation byte with nothing before it,
        // an overlong form, lead bytes without their continuation, a surrogate, and a byte that
        // UTF-8 never uses. Arguments are counted from 1 after the program, so the path after
        // "--midi-log" is argument 2. Setting a false start path takes bash, whose exec has -a.
        // The folder case changes directory first, so the program's path must be absolute. The
        // last row is valid UTF-8 and must come back unescaped from the option parser.
        const struct
        {
            std::vector<std::string> command;
            std::string expectedOutput;
        } cases[] {
            { { program, "\x80" + longTail }, refused ("argument 1", "\\x80" + longTail) },
            { { program, "\xc0\x80" }, refused ("argument 1", "\\xC0\\x80") },
            { { program, "--midi-log", "trace-\xe9t\xe9.txt" }, refused ("argument 2", "trace-\\xE9t\\xE9.txt") },
            { { program, "--midi-log=\xed\xa0\x80.txt" }, refused ("argument 1", "--midi-log=\\xED\\xA0\\x80.txt") },
            { { "/bin/bash", "-c", "exec -a \"$0\" \"$1\" --version", "/opt/\xf5" + longTail + "/" + executable, program },
              refused ("the path it was started under", "/opt/\\xF5" + longTail + "/" + executable) },
            { { "/bin/sh", "-c", "cd \"$0\" && exec \"$1\" --version", oddFolder, program },
              refused ("the folder it was started in", Utf8Text::escape (oddFolder)) },
            { { program, "--bogus-\xc3\xa9" }, executable + ": unknown option '--bogus-\xc3\xa9'\n"
                                                   + "Try '\"" + executable + "\" --help' for more information.\n" },
        };

        for (const auto& c : cases)
        {
            std::string what;

            // Escaped, so that a failure message is itself readable text rather than the raw bytes
            // under test.
            for (const auto& part : c.command)
                what += Utf8Text::escape (part) + " ";

            SpawnedProcess process (c.command, {}, { "DISPLAY" });
            ASSERT_TRUE (process.hasStarted()) << what;

            const auto end = process.waitForEnd (20000);
            ASSERT_TRUE (end.has_value()) << what << "did not end";
            // Every row ends with 2, the refused texts as well as the unknown option, so it is the
            // output below that tells the two kinds apart.
            EXPECT_EQ (end->exitCode, 2) << what << ": " << end->describe();
            EXPECT_EQ (process.getOutput().toStdString(), c.expectedOutput) << what;
        }
    }

    ::rmdir (oddFolder.c_str());
}
#endif

//==============================================================================
TEST (CommandLine, TakesTheTerminalModesWithTheirOwnOptionsOnly)
{
    using Mode = CommandLine::Mode;

    // Whether an option fits its mode can only be judged after all arguments are read, since
    // "--json --list" is as good as the other order. The flags stay set beside the error:
    // "--update --json" gives json true and a message. Two different modes are a fault that keeps
    // the first, while the same mode twice is accepted.
    const struct
    {
        juce::StringArray arguments;
        Mode mode;
        bool json, yes;
        juce::String error;
    } cases[] {
        { { "--list" }, Mode::list, false, false, "" },
        { { "--json", "--list" }, Mode::list, true, false, "" },
        { { "--update", "-y" }, Mode::update, false, true, "" },
        { { "--yes", "--recover", "--midi-log=t.txt" }, Mode::recover, false, true, "" },
        { { "--update", "--update" }, Mode::update, false, false, "" },
        { { "--list", "--update" }, Mode::list, false, false, "choose one of --list, --update and --recover" },
        { { "--update", "--json" }, Mode::update, true, false, "option '--json' goes with --list" },
        { { "--list", "--yes" }, Mode::list, false, true, "option '--yes' goes with --update or --recover" },
        { { "--yes" }, Mode::window, false, true, "option '--yes' goes with --update or --recover" },
        { { "--json" }, Mode::window, true, false, "option '--json' goes with --list" },
        { { "--Update" }, Mode::window, false, false, "unknown option '--Update'" },
    };

    for (const auto& c : cases)
    {
        const auto options = CommandLine::parse (c.arguments);
        const auto given = c.arguments.joinIntoString (" | ");

        // The mode is compared for faulty lines too: "--yes" alone has to leave it at window, and
        // "--list --update" at list.
        EXPECT_EQ (options.mode, c.mode) << given;
        EXPECT_EQ (options.json, c.json) << given;
        EXPECT_EQ (options.assumeYes, c.yes) << given;
        EXPECT_EQ (options.error, c.error) << given;
    }
}

TEST (CommandLine, ReinstallGoesWithUpdateOnly)
{
    // The flag is set wherever the option stands, before or after "--update", and stays set when
    // the mode does not allow it. Recovering refuses it although it accepts "--yes", so the two
    // options do not share one rule.
    const struct
    {
        juce::StringArray arguments;
        bool reinstall;
        juce::String error;
    } cases[] {
        { { "--update" }, false, "" },
        { { "--update", "--reinstall" }, true, "" },
        { { "--reinstall", "-y", "--update" }, true, "" },
        { { "--recover", "--reinstall" }, true, "option '--reinstall' goes with --update" },
        { { "--list", "--reinstall" }, true, "option '--reinstall' goes with --update" },
        { { "--reinstall" }, true, "option '--reinstall' goes with --update" },
    };

    for (const auto& c : cases)
    {
        const auto options = CommandLine::parse (c.arguments);
        EXPECT_EQ (options.reinstall, c.reinstall) << c.arguments.joinIntoString (" | ");
        EXPECT_EQ (options.error, c.error) << c.arguments.joinIntoString (" | ");
    }
}

TEST (CommandLine, HelpTellsTheTerminalModesAndEveryExitCode)
{
    const auto help = juce::String (answer ({ "--help" }).out);

    // The seven leading spaces put these lines under the text after "Usage: ", which is seven
    // characters long, so the check covers the alignment as well as the words.
    for (const auto* line : { "       halvorn-firmware-updater --list [--json] [--midi-log FILE]\n",
                              "       halvorn-firmware-updater --update [-y] [--reinstall] [--midi-log FILE]\n",
                              "       halvorn-firmware-updater --recover [-y] [--midi-log FILE]\n",
                              "  -y, --yes  " })
        EXPECT_TRUE (help.contains (line)) << line << " in\n" << help;

    // Each code is looked for at the start of a row and padded to five characters: 2 is searched
    // as a line break, two spaces, "2" and four spaces. The padding keeps a one-digit code from
    // being found in the row of a longer one. A new exit code has to be added to this list by hand
    // to be checked.
    for (const auto code : { CommandLine::ExitCode::success, CommandLine::ExitCode::failure, CommandLine::ExitCode::usage,
                             CommandLine::ExitCode::notFound, CommandLine::ExitCode::transferFailed,
                             CommandLine::ExitCode::notConfirmed, CommandLine::ExitCode::refused,
                             CommandLine::ExitCode::underWine, CommandLine::ExitCode::midiSystemUnavailable,
                             CommandLine::ExitCode::interrupted })
        EXPECT_TRUE (help.contains ("\n  " + juce::String (code).paddedRight (' ', 5))) << code << " in\n" << help;
}
