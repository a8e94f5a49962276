#include "app/CommandLine.h"

#include <iostream>

namespace CommandLine
{
    static const juce::String midiLogOption = "--midi-log";

    Options parse (const juce::StringArray& arguments)
    {
        Options options;

        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto& argument = arguments[i];

           #if JUCE_MAC
            // Older versions of macOS add a process serial number when the Finder opens the program.
            if (argument.startsWith ("-psn_"))
                continue;
           #endif

            if (argument == "--help" || argument == "-h")
            {
                options.request = Request::showHelp;
                return options;
            }

            if (argument == "--version")
            {
                options.request = Request::showVersion;
                return options;
            }

            if (argument == midiLogOption || argument.startsWith (midiLogOption + "="))
            {
                const auto path = argument == midiLogOption ? arguments[++i]
                                                            : argument.fromFirstOccurrenceOf ("=", false, false);

                if (path.isEmpty())
                {
                    options.error = "option '" + midiLogOption + "' needs a file name";
                    return options;
                }

                options.midiLogPath = path;
                continue;
            }

            options.error = argument.startsWith ("-") ? "unknown option '" + argument + "'"
                                                      : "unexpected argument '" + argument + "'";
            return options;
        }

        return options;
    }

    // The executable as a shell would take it, for commands that the user may copy.
    static juce::String asCommand (const juce::String& executable)
    {
        return executable.containsChar (' ') ? executable.quoted() : executable;
    }

    juce::String getHelp (const Program& program)
    {
        const auto command = asCommand (program.executable);

        return "Usage: " + command + " [--midi-log FILE]\n"
             + "       " + command + " --help | --version\n"
             + program.summary + "\n"
             + "\n"
             + "Options:\n"
             + "  --midi-log FILE  append a line for every MIDI message sent or received to FILE\n"
             + "                   (also --midi-log=FILE): a trace to send with a problem report\n"
             + "  -h, --help       print this help and exit\n"
             + "  --version        print the name and version and exit\n";
    }

    std::optional<int> answerWithoutRunning (const Options& options, const Program& program,
                                             std::ostream& out, std::ostream& err)
    {
        if (options.error.isNotEmpty())
        {
            err << program.executable << ": " << options.error << "\n"
                << "Try '" << asCommand (program.executable) << " --help' for more information." << std::endl;
            return 2;
        }

        switch (options.request)
        {
            case Request::showHelp:
                out << getHelp (program) << std::flush;
                return 0;

            case Request::showVersion:
                out << program.name << " " << program.version << std::endl;
                return 0;

            case Request::run:
                break;
        }

        return std::nullopt;
    }

    std::shared_ptr<MidiTrace> openMidiTrace (const juce::String& path)
    {
        if (path.isEmpty())
            return nullptr;

        // A relative name is taken from the folder the program was started in.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        auto trace = std::make_shared<MidiTrace> (file);

        if (trace->getStatus().wasOk())
            return trace;

        std::cerr << "Cannot write the MIDI trace to " << file.getFullPathName() << ": "
                  << trace->getStatus().getErrorMessage() << ". Running without a MIDI trace." << std::endl;
        return nullptr;
    }
}
