// Ctrl+C (SIGINT), SIGTERM and SIGHUP (which closing the terminal sends) ask the programs to
// quit as their close button does. Real signals to the programs run as child processes on a
// display of the test's own; an update is judged by the slices its MIDI trace shows going to
// the emulated controller after each signal, and by how the program ends.

#include "app/QuitSignals.h"
#include "support/MessageLoop.h"
#include "support/PrivateDisplay.h"
#include "support/SpawnedProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>

namespace
{
    const int quitSignals[] { SIGINT, SIGTERM, SIGHUP };

    /** The windows on the display with the updater's title: its window, and the quit guard's box. */
    juce::StringArray findUpdaterWindows (const PrivateDisplay& display)
    {
        const auto search = display.run ({ "xdotool", "search", "--onlyvisible", "--name", "^Halvorn Firmware Updater$" });
        return juce::StringArray::fromLines (search.output.trim());
    }

    /** Waits until the program's window is on the display; false if it never comes. */
    bool waitForWindow (const PrivateDisplay& display)
    {
        return display.run ({ "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Halvorn Firmware Updater$" }).exitCode == 0;
    }

    /** What the demo's MIDI trace shows of an update. */
    struct TraceReading
    {
        explicit TraceReading (const juce::File& file)
        {
            for (const auto& line : juce::StringArray::fromLines (file.loadFileAsString()))
            {
                if (line.contains (" in \"") && line.contains ("\" F0 7E 00 06 02 "))
                    hasControllerAnswered = true;

                if (! line.contains (" out \""))
                    continue;

                if (line.endsWith ("\" F0 00 01 3F 7F 2C 75 48 61 6C 76 6F 72 6E 01 F7"))
                    hasUpdateModeCommand = true;
                else if (hasUpdateModeCommand)
                    ++numSlices;
            }
        }

        bool hasControllerAnswered = false;
        bool hasUpdateModeCommand = false;
        int numSlices = 0;
    };

    /** The demo on a display of its own, an update started by a real click on its button. */
    struct UpdatingDemo
    {
        /** Empty once the update has begun; otherwise what did not happen. */
        juce::String start()
        {
            if (! display.isRunning())
                return "Xvfb could not be started";

            if (! demo.hasStarted())
                return "the demo did not start";

            if (! waitForWindow (display))
                return "the updater's window never appeared";

            windowId = findUpdaterWindows (display)[0];

            if (! MessageLoop::waitFor ([&] { return reading().hasControllerAnswered; }, 10000, false))
                return "the controller was not found:\n" + trace.getFile().loadFileAsString().substring (0, 2000);

            // A click on the update button once the controller has been found; again until it takes.
            const auto started = MessageLoop::waitFor ([&]
                                                       {
                                                           display.run ({ "xdotool", "mousemove", "--window", windowId, "403", "358", "click", "1" });
                                                           return MessageLoop::waitFor ([&] { return reading().hasUpdateModeCommand; }, 500, false);
                                                       },
                                                       15000, false);

            return started ? juce::String() : "no update started:\n" + trace.getFile().loadFileAsString().substring (0, 2000);
        }

        TraceReading reading() const { return TraceReading (trace.getFile()); }

        const PrivateDisplay display;
        const juce::TemporaryFile trace { ".txt" };
        SpawnedProcess demo { { HALVORN_DEMO_PROGRAM, "--midi-log", trace.getFile().getFullPathName().toStdString() },
                              { "DISPLAY=" + display.name.toStdString() } };
        juce::String windowId;
    };

    /** The kernel's record of which signals a process ignores and which it catches. */
    struct SignalDispositions
    {
        explicit SignalDispositions (pid_t pid)
        {
            std::ifstream status ("/proc/" + std::to_string (pid) + "/status");

            for (std::string line; std::getline (status, line);)
            {
                if (line.rfind ("SigIgn:", 0) == 0)
                    ignored = std::stoull (line.substr (7), nullptr, 16);
                else if (line.rfind ("SigCgt:", 0) == 0)
                    caught = std::stoull (line.substr (7), nullptr, 16);
            }
        }

        bool isIgnored (int signal) const { return (ignored >> (signal - 1) & 1) != 0; }
        bool isCaught (int signal) const { return (caught >> (signal - 1) & 1) != 0; }

        std::uint64_t ignored = 0, caught = 0;
    };
}

TEST (QuitSignals, OutsideAnUpdateEachEndsTheProgramsCleanly)
{
    const PrivateDisplay display;
    ASSERT_TRUE (display.isRunning()) << "Xvfb could not be started";

    for (const std::string program : { HALVORN_UPDATER_PROGRAM, HALVORN_DEMO_PROGRAM })
    {
        for (const auto signal : quitSignals)
        {
            const auto what = program.substr (program.find_last_of ('/') + 1) + " on " + strsignal (signal);

            SpawnedProcess process ({ program }, { "DISPLAY=" + display.name.toStdString() });
            ASSERT_TRUE (process.hasStarted()) << what;
            ASSERT_TRUE (waitForWindow (display)) << what << ": the window never appeared";

            ASSERT_TRUE (process.sendSignal (signal)) << what;
            const auto end = process.waitForEnd (10000);

            ASSERT_TRUE (end.has_value()) << what << ": still running";
            EXPECT_EQ (end->signal, 0) << what << ": " << end->describe();
            EXPECT_EQ (end->exitCode, 0) << what << ": " << end->describe() << "\n" << process.getOutput();
        }
    }
}

TEST (QuitSignals, DuringAnUpdateEachAsksThroughTheGuardAndTheTransferGoesOnUnderIt)
{
    UpdatingDemo updating;
    const auto problem = updating.start();
    ASSERT_TRUE (problem.isEmpty()) << problem;

    const auto& display = updating.display;
    const auto& windowId = updating.windowId;
    auto& demo = updating.demo;
    const auto reading = [&] { return updating.reading(); };

    // The first signal comes while the controller prepares itself, the others while slices go.
    for (const auto signal : quitSignals)
    {
        const juce::String what (strsignal (signal));
        const auto slicesBefore = reading().numSlices;

        ASSERT_TRUE (demo.sendSignal (signal)) << what;

        juce::StringArray windows;
        const auto boxShown = MessageLoop::waitFor ([&]
                                                    {
                                                        windows = findUpdaterWindows (display);
                                                        return windows.size() >= 2;
                                                    },
                                                    10000, false);

        ASSERT_TRUE (boxShown) << what << ": no quit guard's box; the demo " << (demo.isRunning() ? "still runs" : "has ended: " + demo.waitForEnd (0)->describe());

        // The same signal again while the box asks: the open question answers it, no second box.
        if (signal == SIGHUP)
            demo.sendSignal (signal);

        EXPECT_TRUE (MessageLoop::waitFor ([&] { return reading().numSlices >= slicesBefore + 3; }, 15000, false))
            << what << ": the transfer did not go on under the box (" << reading().numSlices << " slices)";

        EXPECT_EQ (findUpdaterWindows (display).size(), 2) << what;
        ASSERT_TRUE (demo.isRunning()) << what << ": " << demo.waitForEnd (0)->describe();

        // Cancel: the box goes, the update carries on.
        windows.removeString (windowId);
        display.run ({ "xdotool", "key", "--window", windows[0], "Escape" });
        ASSERT_TRUE (MessageLoop::waitFor ([&] { return findUpdaterWindows (display).size() == 1; }, 10000, false))
            << what << ": the box did not go on Escape";
    }

    const auto slicesAfterAll = reading().numSlices;
    EXPECT_TRUE (MessageLoop::waitFor ([&] { return reading().numSlices > slicesAfterAll; }, 5000, false));
    EXPECT_TRUE (demo.isRunning());
}

// Return and Escape are what people press to get a box out of the way: on the guard's box both
// keep the update going. Real key presses, as a keyboard gives them, to the box on screen.
TEST (QuitSignals, ReturnOrEscapeOnTheGuardsBoxKeepsTheUpdateGoing)
{
    UpdatingDemo updating;
    const auto problem = updating.start();
    ASSERT_TRUE (problem.isEmpty()) << problem;

    const auto& display = updating.display;
    const auto& windowId = updating.windowId;
    auto& demo = updating.demo;
    const auto reading = [&] { return updating.reading(); };

    for (const auto* key : { "Return", "Escape" })
    {
        ASSERT_TRUE (demo.sendSignal (SIGTERM)) << key;

        juce::StringArray windows;
        ASSERT_TRUE (MessageLoop::waitFor ([&]
                                           {
                                               windows = findUpdaterWindows (display);
                                               return windows.size() >= 2;
                                           },
                                           10000, false))
            << key << ": no quit guard's box";

        windows.removeString (windowId);
        ASSERT_EQ (display.run ({ "xdotool", "windowfocus", "--sync", windows[0] }).exitCode, 0) << key;

        // Sent as the keyboard sends it: the press and the release to whichever window has the focus.
        ASSERT_EQ (display.run ({ "xdotool", "key", key }).exitCode, 0) << key;
        ASSERT_TRUE (MessageLoop::waitFor ([&] { return findUpdaterWindows (display).size() == 1; }, 10000, false))
            << key << ": the box did not go";

        const auto slicesAfterKey = reading().numSlices;
        EXPECT_TRUE (MessageLoop::waitFor ([&] { return reading().numSlices >= slicesAfterKey + 3; }, 15000, false))
            << key << ": the transfer did not go on (" << reading().numSlices << " slices)";
        ASSERT_TRUE (demo.isRunning()) << key << " ended the program: " << demo.waitForEnd (0)->describe();
    }
}

TEST (QuitSignals, OneIgnoredWhenTheProgramStartsStaysIgnoredAndTheOthersStillAsk)
{
    const PrivateDisplay display;
    ASSERT_TRUE (display.isRunning()) << "Xvfb could not be started";

    const struct { int signal; const char* shellName; } cases[] { { SIGHUP, "HUP" }, { SIGINT, "INT" }, { SIGTERM, "TERM" } };

    for (const auto& c : cases)
    {
        const std::string what = strsignal (c.signal);

        // Ignored as nohup leaves SIGHUP, and a shell a background job's SIGINT: across exec.
        SpawnedProcess process ({ "/bin/sh", "-c", std::string ("trap '' ") + c.shellName + "; exec \"$0\"", HALVORN_UPDATER_PROGRAM },
                                { "DISPLAY=" + display.name.toStdString() });
        ASSERT_TRUE (process.hasStarted()) << what;
        ASSERT_TRUE (waitForWindow (display)) << what << ": the window never appeared";

        const SignalDispositions dispositions (process.getProcessId());
        EXPECT_TRUE (dispositions.isIgnored (c.signal)) << what << " is no longer ignored";
        EXPECT_FALSE (dispositions.isCaught (c.signal)) << what << " is caught";

        // The kernel drops an ignored signal as it is sent: the program never hears of it.
        ASSERT_TRUE (process.sendSignal (c.signal)) << what;
        const auto endAfterIgnored = process.waitForEnd (1000);
        EXPECT_FALSE (endAfterIgnored.has_value()) << what << " ended the program: " << endAfterIgnored->describe();

        const auto other = c.signal == SIGTERM ? SIGINT : SIGTERM;
        ASSERT_TRUE (process.sendSignal (other)) << what;
        const auto end = process.waitForEnd (10000);
        ASSERT_TRUE (end.has_value()) << what << ": " << strsignal (other) << " did not end the program";
        EXPECT_EQ (end->exitCode, 0) << what << ": " << end->describe() << "\n" << process.getOutput();
    }
}

// The signal handler's write to the pipe, held once armed on one thread: a handler that has read
// the pipe's descriptor and is preempted before it writes, for as long as the test likes.
namespace
{
    struct HeldWrite
    {
        pthread_t thread {};
        std::atomic<bool> armed { false }, isHeld { false }, released { false }, hasWritten { false };
    };

    HeldWrite heldWrite;
}

extern "C" ssize_t __real_write (int fd, const void* data, size_t size);

extern "C" ssize_t __wrap_write (int fd, const void* data, size_t size)
{
    if (! heldWrite.armed.load() || ! pthread_equal (pthread_self(), heldWrite.thread))
        return __real_write (fd, data, size);

    heldWrite.armed = false;
    heldWrite.isHeld = true;

    for (const timespec millisecond { 0, 1000000 }; ! heldWrite.released.load();)
        nanosleep (&millisecond, nullptr);

    const auto written = __real_write (fd, data, size);
    heldWrite.hasWritten = true;
    return written;
}

TEST (QuitSignals, AHandlerStillWritingAsTheyGoWritesIntoNoFileOpenedAfterwards)
{
    std::atomic<bool> stop { false };
    std::thread target ([&]
                        {
                            for (const timespec millisecond { 0, 1000000 }; ! stop.load();)
                                nanosleep (&millisecond, nullptr);
                        });
    heldWrite.thread = target.native_handle();

    {
        const QuitSignals signals ([] {});
        heldWrite.armed = true;
        ASSERT_EQ (pthread_kill (target.native_handle(), SIGTERM), 0);
        ASSERT_TRUE (MessageLoop::waitFor ([] { return heldWrite.isHeld.load(); }, 5000, false)) << "the handler never wrote";
    }

    // New files take the lowest free descriptors: a closed pipe's would be among them.
    const juce::TemporaryFile files[8];
    std::vector<int> descriptors;

    for (const auto& file : files)
        descriptors.push_back (::open (file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));

    heldWrite.released = true;
    ASSERT_TRUE (MessageLoop::waitFor ([] { return heldWrite.hasWritten.load(); }, 5000, false));

    for (size_t i = 0; i < descriptors.size(); ++i)
    {
        struct stat written {};
        EXPECT_EQ (::fstat (descriptors[i], &written), 0);
        EXPECT_EQ (written.st_size, 0) << "the handler wrote into a file opened after teardown, descriptor " << descriptors[i];
        ::close (descriptors[i]);
    }

    stop = true;
    target.join();

    // Its byte went where no later watcher takes it for a request.
    int numLaterRequests = 0;
    const QuitSignals later ([&] { ++numLaterRequests; });
    MessageLoop::runUntil ([] { return false; }, 100);
    EXPECT_EQ (numLaterRequests, 0);
}

// Signals that come together wake the message thread once: each still counts, as the second
// Ctrl+C that stops an update must. raise() runs the handler before it returns, so both bytes
// are in the pipe before the loop looks.
TEST (QuitSignals, SignalsSentTogetherAreEachARequest)
{
    const struct { int first, second; } cases[] { { SIGINT, SIGINT }, { SIGTERM, SIGTERM }, { SIGINT, SIGHUP } };

    for (const auto& c : cases)
    {
        const auto what = std::string (strsignal (c.first)) + " then " + strsignal (c.second);
        int numRequests = 0;
        const QuitSignals signals ([&] { ++numRequests; });

        ASSERT_EQ (raise (c.first), 0) << what;
        ASSERT_EQ (raise (c.second), 0) << what;

        EXPECT_TRUE (MessageLoop::runUntil ([&] { return numRequests >= 2; }, 2000)) << what << ": " << numRequests << " request(s)";
        MessageLoop::dispatchPending();
        EXPECT_EQ (numRequests, 2) << what;
    }
}
