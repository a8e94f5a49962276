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
            name = ":" + juce::String (number);

            // The server writes its number once it takes clients, and ends without a word when
            // another one holds the display: a client that answers is then never another's.
            // Files left by a server that was killed are no sign of one: the next one on that
            // number replaces them. The shell's first line is the server's process id, so that it
            // can be asked to end and take its socket with it.
            if (server.start (juce::StringArray { "sh", "-c", "echo $$; exec \"$0\" \"$@\"", "Xvfb", name, "-displayfd", "1",
                                                  "-screen", "0", "1280x1024x24", "-nolisten", "tcp" },
                              juce::ChildProcess::wantStdOut))
            {
                processId = readLine();

                if (isNumber (processId) && isNumber (readLine()))
                    return;
            }

            stop();
        }

        name.clear();
    }

    ~PrivateDisplay() { stop(); }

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
    static bool isNumber (const juce::String& text) { return text.isNotEmpty() && text.containsOnly ("0123456789"); }

    juce::String readLine()
    {
        juce::String line;
        char c = 0;

        while (server.readProcessOutput (&c, 1) == 1 && c != '\n')
            line += c;

        return line;
    }

    /** Ends the server as a user would, so that it removes its socket; a kill only if it hangs. */
    void stop()
    {
        if (isNumber (processId) && server.isRunning())
        {
            // The shell's own kill: no package to install for it.
            ChildProcessRun::run ({ "sh", "-c", "kill -TERM " + processId });
            server.waitForProcessToFinish (5000);
        }

        server.kill();
        processId.clear();
    }

    juce::ChildProcess server;
    juce::String processId;
};
