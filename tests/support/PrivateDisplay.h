#pragma once

#include "support/ChildProcessRun.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** An Xvfb of its own, so that no other window can be mistaken for the program's. */
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        for (int number = 150 + juce::Random::getSystemRandom().nextInt (50); number < 260; ++number)
        {
            if (juce::File ("/tmp/.X" + juce::String (number) + "-lock").exists() || juce::File ("/tmp/.X11-unix/X" + juce::String (number)).exists())
                continue;

            name = ":" + juce::String (number);

            // The server writes its number once it takes clients, and ends without a word when
            // another one holds the display: a client that answers is then never another's.
            if (server.start (juce::StringArray { "Xvfb", name, "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp" },
                              juce::ChildProcess::wantStdOut))
            {
                char firstDigit = 0;

                if (server.readProcessOutput (&firstDigit, 1) == 1 && firstDigit >= '0' && firstDigit <= '9')
                    return;
            }

            server.kill();
        }

        name.clear();
    }

    ~PrivateDisplay() { server.kill(); }

    bool isRunning() const { return name.isNotEmpty(); }

    /** Runs a command against this display, for at most ten seconds. */
    ChildProcessRun::Result run (const juce::StringArray& command) const
    {
        juce::StringArray args { "timeout", "10", "env", "DISPLAY=" + name };
        args.addArray (command);
        return ChildProcessRun::run (args);
    }

    bool launch (juce::ChildProcess& process, const juce::StringArray& command) const
    {
        juce::StringArray args { "env", "DISPLAY=" + name };
        args.addArray (command);
        return process.start (args, 0);
    }

    juce::Image capture (const juce::String& windowId) const
    {
        const auto file = juce::File::createTempFile (".png");
        const auto result = run ({ "import", "-window", windowId, file.getFullPathName() });
        auto image = result.exitCode == 0 ? juce::ImageFileFormat::loadFrom (file) : juce::Image();
        file.deleteFile();
        return image;
    }

    juce::String name;

private:
    juce::ChildProcess server;
};
