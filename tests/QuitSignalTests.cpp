// Ctrl+C (SIGINT), SIGTERM and SIGHUP (which closing the terminal sends) ask the programs to
// quit as their close button does. Real signals to the programs run as child processes on a
// display of the test's own; an update is judged by the slices its MIDI trace shows going to
// the emulated controller after each signal, and by how the program ends.

#include "support/PrivateDisplay.h"
#include "support/SpawnedProcess.h"

#include <gtest/gtest.h>

#include <cstring>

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
    const PrivateDisplay display;
    ASSERT_TRUE (display.isRunning()) << "Xvfb could not be started";

    const juce::TemporaryFile trace (".txt");
    const auto reading = [&] { return TraceReading (trace.getFile()); };

    SpawnedProcess demo ({ HALVORN_DEMO_PROGRAM, "--midi-log", trace.getFile().getFullPathName().toStdString() },
                         { "DISPLAY=" + display.name.toStdString() });
    ASSERT_TRUE (demo.hasStarted());
    ASSERT_TRUE (waitForWindow (display)) << "the updater's window never appeared";
    const auto windowId = findUpdaterWindows (display)[0];
    ASSERT_TRUE (MessageLoop::waitFor ([&] { return reading().hasControllerAnswered; }, 10000, false))
        << "the controller was not found:\n" << trace.getFile().loadFileAsString().substring (0, 2000);

    // A click on the update button once the controller has been found; again until it takes.
    const auto started = MessageLoop::waitFor ([&]
                                               {
                                                   display.run ({ "xdotool", "mousemove", "--window", windowId, "403", "358", "click", "1" });
                                                   return MessageLoop::waitFor ([&] { return reading().hasUpdateModeCommand; }, 500, false);
                                               },
                                               15000, false);
    ASSERT_TRUE (started) << "no update started:\n" << trace.getFile().loadFileAsString().substring (0, 2000);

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
