// The programs in the surroundings a user's session may give them: a file-size limit, a pipe
// whose reader has gone, a start folder longer than PATH_MAX or gone, environment variables
// that are not UTF-8. Each is real: the programs run as child processes under it, and are
// judged by how they end and what they print.

#include "midi/Utf8Text.h"
#include "support/MessageLoop.h"
#include "support/PrivateDisplay.h"
#include "support/SpawnedProcess.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
    /** How the child ended, in words, or the given words if it still runs after the timeout. */
    std::string endOf (SpawnedProcess& child, int timeoutMs, const std::string& otherwise)
    {
        const auto end = child.waitForEnd (timeoutMs);
        return end.has_value() ? end->describe().toStdString() : otherwise;
    }

    std::string fileNameOf (const std::string& path) { return path.substr (path.find_last_of ('/') + 1); }

    /** Waits for the updater's window to be on the display and drawn (the background picture
        has many colours, an undrawn window one). A loaded machine may take a while to start it.
    */
    bool waitForDrawnWindow (const PrivateDisplay& display)
    {
        return MessageLoop::waitFor ([&]
                                     {
                                         const auto search = display.run ({ "xdotool", "search", "--onlyvisible", "--name", "^Halvorn Firmware Updater$" });
                                         const auto windowId = juce::StringArray::fromLines (search.output.trim())[0];

                                         if (search.exitCode != 0 || windowId.isEmpty())
                                             return false;

                                         const auto image = display.capture (windowId);
                                         std::set<juce::uint32> colours;

                                         for (int y = 0; y < image.getHeight(); y += 7)
                                             for (int x = 0; x < image.getWidth(); x += 7)
                                                 colours.insert (image.getPixelAt (x, y).getARGB());

                                         return colours.size() > 16;
                                     },
                                     30000, false);
    }

    /** Whether the process ignores the signal now, as the system reports it. */
    bool isIgnoring (pid_t pid, int signal)
    {
        const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
        const auto mask = status.fromFirstOccurrenceOf ("\nSigIgn:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
        return mask.isNotEmpty() && ((std::stoull (mask.toStdString(), nullptr, 16) >> (signal - 1)) & 1) != 0;
    }
}

//==============================================================================
// The programs' answers on the command line go to a pipe whose reader has gone (a pager quit
// early): the write fails, and the program ends with its code for that, not killed by SIGPIPE:
// 1 when what was asked for was lost, 2 for the refused option whose message was lost.
TEST (ProgramSurroundings, AWriteToAPipeThatNobodyReadsFailsInsteadOfKillingTheProgram)
{
    for (const std::string program : { HALVORN_UPDATER_PROGRAM, HALVORN_DEMO_PROGRAM })
    {
        const struct
        {
            const char* option;
            int stream;
            const char* end;
        } cases[] {
            { "--version", STDOUT_FILENO, "exit code 1" },
            { "--help", STDOUT_FILENO, "exit code 1" },
            { "--bogus", STDERR_FILENO, "exit code 2" },
        };

        for (const auto& c : cases)
        {
            const auto what = fileNameOf (program) + " " + c.option;
            SpawnedProcess child ({ program, c.option }, { {}, { "DISPLAY" }, {}, -1, c.stream });
            ASSERT_TRUE (child.hasStarted()) << what;

            const auto end = child.waitForEnd (20000);
            ASSERT_TRUE (end.has_value()) << what << " did not end";
            EXPECT_EQ (end->describe().toStdString(), c.end) << what;
        }
    }
}

// Under a file-size limit (ulimit -f) the trace's write at the limit fails with EFBIG instead
// of SIGXFSZ ending the program. The trace then ends with its last whole line, one message
// says why, and the program runs on. The limit falls inside the second line: the controller's
// identity reply.
TEST (ProgramSurroundings, AFileSizeLimitEndsTheTraceAtItsLastWholeLineAndTheProgramRunsOn)
{
    const PrivateDisplay display;
    ASSERT_TRUE (display.isRunning()) << "Xvfb could not be started";

    const juce::TemporaryFile trace (".txt");
    const auto tracePath = trace.getFile().getFullPathName().toStdString();
    constexpr rlim_t limit = 100;

    SpawnedProcess demo ({ HALVORN_DEMO_PROGRAM, "--midi-log", tracePath },
                         { { "DISPLAY=" + display.name.toStdString() }, {}, limit, -1, -1 });
    ASSERT_TRUE (demo.hasStarted());

    const auto message = "Cannot write the MIDI trace to " + tracePath + ": File too large. Running without a MIDI trace.\n";
    const auto told = MessageLoop::waitFor ([&] { return demo.getRawOutput().find (message) != std::string::npos || ! demo.isRunning(); },
                                            20000, false);
    ASSERT_TRUE (told) << "no message yet:\n" << demo.getRawOutput();
    ASSERT_TRUE (demo.isRunning()) << "the demo ended: " << endOf (demo, 0, "") << "\n" << demo.getRawOutput();

    // Process-wide, for the rest of its run: a write that fails later (a line to a terminal
    // that has gone, during an update) fails the same way.
    EXPECT_TRUE (isIgnoring (demo.getProcessId(), SIGXFSZ));
    EXPECT_TRUE (isIgnoring (demo.getProcessId(), SIGPIPE));

    const auto text = trace.getFile().loadFileAsString().toStdString();
    EXPECT_LE (text.size(), (size_t) limit);
    ASSERT_FALSE (text.empty()) << "the identity request fits";
    EXPECT_EQ (text.back(), '\n') << "a half line at the end:\n" << text;
    EXPECT_EQ (text.find ('\n'), text.size() - 1) << "only the first line fits whole:\n" << text;
    EXPECT_NE (text.find (" out \"Tarvik Halvorn MIDI\" F0 7E 7F 06 01 F7\n"), std::string::npos) << text;

    EXPECT_TRUE (waitForDrawnWindow (display)) << "the window is not shown";
    ASSERT_TRUE (demo.sendSignal (SIGTERM));
    EXPECT_EQ (endOf (demo, 10000, "still running"), "exit code 0") << demo.getRawOutput();
}

//==============================================================================
namespace
{
    /** A folder path of any length, made one name at a time under a temporary folder, and
        removed with it.
    */
    struct DeepFolder
    {
        explicit DeepFolder (const std::vector<std::string>& names)
        {
            const auto base = juce::File::createTempFile ("");
            base.createDirectory();
            baseFolder = base.getFullPathName().toStdString();
            path = baseFolder;
            descriptor = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

            for (const auto& name : names)
            {
                if (mkdirat (descriptor, name.c_str(), 0700) != 0)
                    return;

                const auto next = openat (descriptor, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ::close (descriptor);
                descriptor = next;
                path += "/" + name;
            }
        }

        ~DeepFolder()
        {
            ::close (descriptor);
            ChildProcessRun::run ({ "rm", "-rf", juce::String (baseFolder) });
        }

        std::string baseFolder, path;
        int descriptor = -1;
    };
}

// The folder the programs start in is read whatever its length (the framework reads it so),
// and checked before the framework reads it; one that cannot be read stops them with a
// message instead of going unchecked.
TEST (ProgramSurroundings, TheStartFolderIsCheckedAtAnyLengthAndOneThatCannotBeReadIsTold)
{
    const std::string accented = "\xc3\xa9t\xc3\xa9-" + std::string (200, 'a');
    const std::vector<std::string> longUtf8 (22, accented);

    auto longWithC080 = longUtf8;
    longWithC080[20] = "x\xc0\x80" + std::string (200, 'x');

    for (const std::string program : { HALVORN_UPDATER_PROGRAM, HALVORN_DEMO_PROGRAM })
    {
        const auto executable = fileNameOf (program);

        const struct
        {
            const char* description;
            std::vector<std::string> names;
            bool removed;
            std::string expectedEnd;
            std::function<std::string (const std::string& folder)> expectedOutput;
        } cases[] {
            { "a UTF-8 folder longer than PATH_MAX", longUtf8, false, "exit code 0",
              [&] (const std::string&) { return std::string (program == HALVORN_DEMO_PROGRAM ? "Halvorn Firmware Updater Demo"
                                                                                             : "Halvorn Firmware Updater")
                                                + " " HALVORN_PROJECT_VERSION "\n"; } },
            { "a folder longer than PATH_MAX holding C0 80", longWithC080, false, "exit code 2",
              [&] (const std::string& folder) { return executable + ": the folder it was started in is not valid UTF-8 text: '"
                                                       + Utf8Text::escape (folder) + "'\n"; } },
            { "a folder removed since", { "gone" }, true, "exit code 2",
              [&] (const std::string&) { return executable + ": the folder it was started in cannot be read: No such file or directory\n"; } },
        };

        for (const auto& c : cases)
        {
            const auto what = executable + " in " + c.description;
            const DeepFolder folder (c.names);
            ASSERT_GT (folder.path.size(), c.removed ? 0u : (size_t) PATH_MAX) << what;

            if (c.removed)
            {
                ASSERT_EQ (::rmdir (folder.path.c_str()), 0) << what;
            }

            SpawnedProcess child ({ program, "--version" }, { {}, { "DISPLAY" }, {}, folder.descriptor, -1 });
            ASSERT_TRUE (child.hasStarted()) << what;

            const auto end = child.waitForEnd (20000);
            ASSERT_TRUE (end.has_value()) << what << " did not end";
            EXPECT_EQ (end->describe().toStdString(), c.expectedEnd) << what;
            EXPECT_EQ (child.getRawOutput(), c.expectedOutput (folder.path)) << what;
        }
    }
}

// Each environment variable that the framework reads as UTF-8 text (HOME and XDG_DATA_HOME
// for the fonts it looks up as the window is first drawn, and the others where it reads them)
// is taken as not set when it is not UTF-8: one line names it, and the program starts and
// works.
TEST (ProgramSurroundings, AnEnvironmentVariableThatIsNotUtf8IsTakenAsNotSetWithALineNamingIt)
{
    const PrivateDisplay display;
    ASSERT_TRUE (display.isRunning()) << "Xvfb could not be started";

    const std::string program = HALVORN_UPDATER_PROGRAM;
    const auto executable = fileNameOf (program);
    const auto value = "/tmp/\xc0\x80" + std::string (300, 'x');

    for (const std::string name : { "HOME", "XDG_DATA_HOME", "JUCE_FONT_PATH", "TMPDIR", "USER", "KDE_FULL_SESSION", "http_proxy" })
    {
        SpawnedProcess updater ({ program }, { { "DISPLAY=" + display.name.toStdString(), name + "=" + value }, {}, {}, -1, -1 });
        ASSERT_TRUE (updater.hasStarted()) << name;

        EXPECT_TRUE (waitForDrawnWindow (display)) << name << ": the window is not shown; the updater "
                                                   << endOf (updater, 0, "still runs") << "\n" << updater.getRawOutput();
        ASSERT_TRUE (updater.isRunning()) << name << ": " << endOf (updater, 0, "") << "\n" << updater.getRawOutput();

        ASSERT_TRUE (updater.sendSignal (SIGTERM)) << name;
        EXPECT_EQ (endOf (updater, 10000, "still running"), "exit code 0") << name;

        const auto line = executable + ": the environment variable " + name + " is not valid UTF-8 text: '"
                        + Utf8Text::escape (value) + "'; going on as if it were not set\n";
        EXPECT_EQ (updater.getRawOutput(), line) << name;
    }
}
