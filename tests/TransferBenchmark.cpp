// Runs whole normal updates against the emulated controller and prints how closely the transfer
// keeps its pace, and what it costs the updater: on a quiet system, with the controller sending
// 10,000 unrelated messages a second to the program's input, with the program's window showing
// the update (that one needs a display), and driven from the terminal as --update --yes does,
// its progress written to a pipe. With --midi-log FILE the port manager traces the traffic, as
// the program does with that option.
//
//     HalvornTransferBenchmark [plain|traffic|window|terminal]... [--midi-log FILE]   (all four runs when none is named)

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/TerminalSession.h"
#include "support/UpdateRig.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace
{
    // The bounds the pace must hold. No gap is ever shorter than the controller's interval;
    // lateness is carried into the next interval, so the total is only reported.
    constexpr double minGapMs = 259.0;
    constexpr double maxMedianGapMs = 259.5;
    constexpr double maxPercentile99Ms = 261.0;
    constexpr double maxGapMs = 270.0;

    constexpr double unrelatedTrafficIntervalMs = 0.1;

    double threadCpuMs()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    double processCpuMs()
    {
        timespec t {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    /** Counts what reaches the program's input, on the MIDI input thread. */
    struct InputCounter : public MidiManager::Listener
    {
        void midiMessageReceived (MidiInputPort*, const juce::MidiMessage&) override { ++count; }
        std::atomic<long> count { 0 };
    };

    /** The window's message boxes, unanswered: the run goes on without a user. */
    struct UnattendedMessageBoxes : public MessageBoxes
    {
        void ask (const Question&, std::function<void (Answer)> onAnswer) override { onAnswer (Answer::cancel); }

        void showMessageBoxAsync (juce::MessageBoxIconType, const juce::String&, const juce::String&,
                                  const juce::String&) override {}

        void callWhenNoBoxIsOpen (std::function<void()> callback) override { callback(); }
    };

    double percentile (const std::vector<double>& sorted, double fraction)
    {
        const auto rank = (size_t) std::ceil (fraction * (double) sorted.size());
        return sorted[juce::jlimit ((size_t) 0, sorted.size() - 1, rank == 0 ? 0 : rank - 1)];
    }

    /** One whole update, driven by the engine's notifications: the message loop meanwhile
        blocks until a message comes, as it does in the program, so the timer's ticks are
        delivered as they would be there.
    */
    class BenchmarkRun : public ApplicationEngine::Listener,
                         private juce::Timer
    {
    public:
        BenchmarkRun (const juce::String& modeToRun, const juce::String& midiLogPath, std::function<void (bool)> onFinishedToCall)
            : mode (modeToRun), onFinished (std::move (onFinishedToCall))
        {
            rig.manager->setTrace (CommandLine::openMidiTrace (midiLogPath));
            rig.engine->addListener (this);
            rig.controller.plugIn();
            startTimer (10000); // the controller must be found by then
        }

        ~BenchmarkRun() override
        {
            rig.controller.stopUnrelatedTraffic();
            rig.manager->removeListener (&inputCounter);
        }

        void updateStatusChanged (int newStatus) override
        {
            if (newStatus == ApplicationEngine::updateComplete && started && ! finished)
                juce::MessageManager::callAsync ([this] { finish (true); });
        }

        void firmwareVersionChanged (double newVersion) override
        {
            if (newVersion == 1.03 && ! started)
            {
                started = true;
                juce::MessageManager::callAsync ([this] { startUpdate(); });
            }
        }

        void updateProgressChanged (double) override {}
        void updateErrorOccurred (int) override {}
        void hardwareDetectedChanged (bool) override {}

    private:
        void startUpdate()
        {
            if (mode == "window")
                window = new MainWindow (new MainWindowComponent (rig.engine, messageBoxes));

            if (mode == "traffic")
            {
                rig.manager->addListener (&inputCounter);
                rig.controller.startUnrelatedTraffic (unrelatedTrafficIntervalMs);
            }

            cpuThreadBefore = threadCpuMs();
            cpuProcessBefore = processCpuMs();
            countBefore = inputCounter.count.load();
            startMs = juce::Time::getMillisecondCounterHiRes();

            if (mode == "terminal")
                terminal = std::make_unique<TerminalSession> (rig.engine, rig.manager,
                                                              TerminalSession::Settings { CommandLine::Mode::update, false, true, "updater" },
                                                              TerminalSession::Console { terminalOutput, terminalOutput, false, false },
                                                              [] (int) {});
            else
                rig.engine->startUpdate();
            startTimer (UpdateRig::updateTimeoutMs);
        }

        void timerCallback() override
        {
            std::fprintf (stderr, "%s\n", started ? "the update did not complete" : "the emulated controller was not found");
            finish (false);
        }

        void finish (bool completed)
        {
            if (finished)
                return;

            finished = true;
            stopTimer();

            const auto totalMs = juce::Time::getMillisecondCounterHiRes() - startMs;
            const auto messageThreadCpuMs = threadCpuMs() - cpuThreadBefore;
            const auto processCpu = processCpuMs() - cpuProcessBefore;
            const auto unrelatedReceived = inputCounter.count.load() - countBefore;

            rig.controller.stopUnrelatedTraffic();

            if (! completed)
            {
                std::fprintf (stderr, "%s\n", rig.describe().toRawUTF8());
                onFinished (false);
                return;
            }

            const auto slices = rig.firmwareSlicesSince (startMs);
            std::vector<double> gaps;

            for (size_t i = 1; i < slices.size(); ++i)
                gaps.push_back (slices[i].timeMs - slices[i - 1].timeMs);

            std::sort (gaps.begin(), gaps.end());

            const auto idealMs = FirmwareSysexSender::startDelayMs + 575.0 * FirmwareUpdate::defaultPacketIntervalMs;
            const auto ratio = totalMs / idealMs;
            const auto verdict = rig.controller.getLastVerdict();
            const auto accepted = verdict.has_value() && verdict->isAccepted();

            std::printf ("== %s\n", mode.toRawUTF8());
            std::printf ("slices received:     %zu, image accepted: %s\n", slices.size(), accepted ? "yes" : "no");

            if (gaps.empty())
            {
                onFinished (false);
                return;
            }

            const auto p99 = percentile (gaps, 0.99);
            const auto median = percentile (gaps, 0.5);
            std::printf ("gap between slices:  min %.3f ms, median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n",
                         gaps.front(), median, p99, gaps.back());
            std::printf ("total time:          %.0f ms, ideal %.0f ms, total/ideal %.5f\n", totalMs, idealMs, ratio);

            // How far behind its ideal time (command + 5000 + 259 (k + 1) ms) slice k arrived,
            // at each quarter of the run: the lateness carried so far.
            std::printf ("slice behind ideal:  ");

            for (const auto quarter : { 1, 2, 3, 4 })
            {
                const auto k = (slices.size() - 1) * (size_t) quarter / 4;
                const auto idealArrival = startMs + FirmwareSysexSender::startDelayMs + FirmwareUpdate::defaultPacketIntervalMs * (double) (k + 1);
                std::printf ("slice %zu %.1f ms%s", k, slices[k].timeMs - idealArrival, quarter < 4 ? ", " : "\n");
            }

            std::printf ("message thread CPU:  %.1f ms (%.3f %% of the run); whole process, emulator included: %.1f ms\n",
                         messageThreadCpuMs, 100.0 * messageThreadCpuMs / totalMs, processCpu);

            if (mode == "terminal")
                std::printf ("terminal output:     %d lines\n", juce::StringArray::fromLines (juce::String (terminalOutput.str()).trimEnd()).size());

            if (mode == "traffic")
                std::printf ("unrelated traffic:   %ld messages received, %.0f a second\n",
                             unrelatedReceived, 1000.0 * (double) unrelatedReceived / totalMs);

            const auto held = gaps.front() >= minGapMs && median <= maxMedianGapMs && p99 <= maxPercentile99Ms && gaps.back() <= maxGapMs;
            std::printf ("bounds (min >= %.2f, median <= %.1f, p99 <= %.0f, max <= %.0f ms): %s\n\n",
                         minGapMs, maxMedianGapMs, maxPercentile99Ms, maxGapMs, held ? "held" : "MISSED");
            std::fflush (stdout);
            onFinished (accepted && held);
        }

        const juce::String mode;
        const std::function<void (bool)> onFinished;

        UpdateRig rig;
        InputCounter inputCounter;
        UnattendedMessageBoxes messageBoxes;
        MainWindow::Ptr window; // its component is the engine's listener until the end: it goes first
        std::ostringstream terminalOutput;
        std::unique_ptr<TerminalSession> terminal; // the same, as the window

        bool started = false, finished = false;
        double cpuThreadBefore = 0.0, cpuProcessBefore = 0.0, startMs = 0.0;
        long countBefore = 0;
    };
}

/** A program of its own, as the updater is: the framework then handles the display's errors
    as it does for the updater's window.
*/
class TransferBenchmarkApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Halvorn Transfer Benchmark"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const juce::StringArray runs { "plain", "traffic", "window", "terminal" };
        juce::StringArray options;

        for (const auto& argument : getCommandLineParameterArray())
            (runs.contains (argument) ? modes : options).add (argument);

        const auto parsed = CommandLine::parse (options);

        if (parsed.error.isNotEmpty() || parsed.request != CommandLine::Request::run)
        {
            std::fprintf (stderr, "usage: HalvornTransferBenchmark [plain|traffic|window|terminal]... [--midi-log FILE]\n");
            setApplicationReturnValue (2);
            quit();
            return;
        }

        midiLogPath = parsed.midiLogPath;

        if (modes.isEmpty())
            modes = runs;

        runNext();
    }

    void shutdown() override { run = nullptr; }

private:
    void runNext()
    {
        run = nullptr;

        if (modes.isEmpty())
        {
            setApplicationReturnValue (allHeld ? 0 : 1);
            quit();
            return;
        }

        const auto mode = modes[0];
        modes.remove (0);

        run = std::make_unique<BenchmarkRun> (mode, midiLogPath, [this] (bool held)
                                              {
                                                  allHeld = allHeld && held;
                                                  juce::MessageManager::callAsync ([this] { runNext(); });
                                              });
    }

    juce::StringArray modes;
    juce::String midiLogPath;
    std::unique_ptr<BenchmarkRun> run;
    bool allHeld = true;
};

START_JUCE_APPLICATION (TransferBenchmarkApplication)
