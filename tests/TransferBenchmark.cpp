// Runs one whole normal update against the emulated controller and prints how closely the
// transfer keeps its pace, and what it costs the updater. With --midi-log FILE the port
// manager traces the traffic, as the program does with that option.

#include "app/CommandLine.h"
#include "support/UpdateRig.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace
{
    double threadCpuMs()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1000.0 + t.tv_nsec / 1.0e6;
    }

    double processCpuMs()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
             + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    }
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    const auto options = CommandLine::parse (juce::StringArray (argv + 1, argc - 1));

    if (options.error.isNotEmpty() || options.request != CommandLine::Request::run)
    {
        std::fprintf (stderr, "usage: HalvornTransferBenchmark [--midi-log FILE]\n");
        return 2;
    }

    UpdateRig rig;
    rig.manager->setTrace (CommandLine::openMidiTrace (options.midiLogPath));
    rig.controller.plugIn();

    if (! rig.waitForVersion (1.03))
    {
        std::fprintf (stderr, "the emulated controller was not found\n");
        return 1;
    }

    const auto cpuThreadBefore = threadCpuMs();
    const auto cpuProcessBefore = processCpuMs();
    const auto start = juce::Time::getMillisecondCounterHiRes();

    rig.engine->startUpdate();

    if (! rig.waitForStatus (ApplicationEngine::updateComplete, UpdateRig::updateTimeoutMs))
    {
        std::fprintf (stderr, "the update did not complete\n");
        return 1;
    }

    const auto totalMs = juce::Time::getMillisecondCounterHiRes() - start;
    const auto updaterCpuMs = threadCpuMs() - cpuThreadBefore;
    const auto processCpu = processCpuMs() - cpuProcessBefore;

    const auto slices = rig.firmwareSlicesSince (start);
    std::vector<double> gaps;

    for (size_t i = 1; i < slices.size(); ++i)
        gaps.push_back (slices[i].timeMs - slices[i - 1].timeMs);

    std::sort (gaps.begin(), gaps.end());

    const auto idealMs = 5000.0 + 575.0 * 259.0;
    const auto verdict = rig.controller.getLastVerdict();

    std::printf ("slices received:           %zu\n", slices.size());
    std::printf ("image accepted:            %s\n", verdict.has_value() && verdict->isAccepted() ? "yes" : "no");
    std::printf ("total time:                %.0f ms (ideal %.0f ms, ratio %.4f)\n", totalMs, idealMs, totalMs / idealMs);

    if (! gaps.empty())
        std::printf ("gap between slices:        min %.2f ms, median %.2f ms, max %.2f ms\n",
                     gaps.front(), gaps[gaps.size() / 2], gaps.back());

    std::printf ("updater CPU (message thread): %.1f ms (%.3f %% of the run)\n", updaterCpuMs, 100.0 * updaterCpuMs / totalMs);
    std::printf ("whole process CPU, emulator included: %.1f ms\n", processCpu);
    return verdict.has_value() && verdict->isAccepted() ? 0 : 1;
}
