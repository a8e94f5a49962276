#pragma once

#include <juce_core/juce_core.h>

namespace ChildProcessRun
{
    struct Result
    {
        int exitCode = -1;
        juce::String output; // stdout and stderr together
    };

    /** Runs a program to its end and returns its exit code and output. */
    inline Result run (const juce::StringArray& arguments)
    {
        juce::ChildProcess process;

        if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return { -1, "could not start " + arguments[0] };

        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (-1);
        return { (int) process.getExitCode(), output };
    }
}
