/*
 * Turns the program's arguments into an Options value and settles the cases that end before
 * anything runs. parse fills the options in argument order and leaves at the first fault;
 * answerWithoutRunning then prints the fault, the help or the version, or returns nothing so that
 * the caller goes on. openMidiTrace takes the path that parse stored. The functions share no state
 * that changes: what parse finds out reaches the others through Options.
 */
#include "app/CommandLine.h"

#include "app/SystemArguments.h"

#include <cerrno>
#include <cstring>
#include <iostream>

namespace CommandLine
{
    static const juce::String midiLogOption = "--midi-log";

    // An empty result means that the argument is no mode, and parse goes on to its other options.
    // Mode::window has no option of its own: it is what stays when no mode is given.
    static std::optional<Mode> modeOf (const juce::String& argument)
    {
        if (argument == "--list")
            return Mode::list;

        if (argument == "--update")
            return Mode::update;

        if (argument == "--recover")
            return Mode::recover;

        return std::nullopt;
    }

    // Faults in one argument are found in the loop, faults between options after it, so --json
    // --list is taken like --list --json. A return from inside the loop skips the later checks:
    // --json --help shows the help, while an unknown option before --help is reported as a fault.
    Options parse (const juce::StringArray& arguments)
    {
        Options options;

        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto& argument = arguments[i];

            // Skipped before any comparison, or such an argument could end up as an unknown option
            // or an unexpected argument below.
            if (SystemArguments::isAddedBySystem (argument))
                continue;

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

            // The = is part of the comparison, so that --midi-logs is not taken for this option.
            // If it is given more than once, the last path stays.
            if (argument == midiLogOption || argument.startsWith (midiLogOption + "="))
            {
                // ++i takes the next argument as the path, whatever it looks like, and keeps the
                // loop from reading it again. Past the last argument, JUCE's operator[] gives an
                // empty string, which the check below refuses. In the other form everything after
                // the first = counts: --midi-log=a=b.txt gives a=b.txt.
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

            if (const auto mode = modeOf (argument))
            {
                // Naming the same mode twice passes; --list --update does not.
                if (options.mode != Mode::window && options.mode != *mode)
                {
                    options.error = "choose one of --list, --update and --recover";
                    return options;
                }

                options.mode = *mode;
                continue;
            }

            if (argument == "--json")
            {
                options.json = true;
                continue;
            }

            if (argument == "--yes" || argument == "-y")
            {
                options.assumeYes = true;
                continue;
            }

            if (argument == "--reinstall")
            {
                options.reinstall = true;
                continue;
            }

            // Reached by what no branch above took. The leading dash picks the wording: --foo is
            // an unknown option, foo an unexpected argument.
            options.error = argument.startsWith ("-") ? "unknown option '" + argument + "'"
                                                      : "unexpected argument '" + argument + "'";
            return options;
        }

        // Checked after the loop, when the mode is final. One fault is reported at a time: --json
        // --yes without a mode names --json.
        if (options.json && options.mode != Mode::list)
            options.error = "option '--json' goes with --list";
        else if (options.assumeYes && options.mode != Mode::update && options.mode != Mode::recover)
            options.error = "option '--yes' goes with --update or --recover";
        else if (options.reinstall && options.mode != Mode::update)
            options.error = "option '--reinstall' goes with --update";

        return options;
    }

    juce::String asCommand (const juce::String& executable)
    {
        return executable.containsChar (' ') ? executable.quoted() : executable;
    }

    juce::String getHelp (const Program& program)
    {
        const auto command = asCommand (program.executable);

        // The exit codes here are plain text, not built from ExitCode: a changed or added constant
        // needs its line here too. The same goes for the options that parse takes.
        return "Usage: " + command + " [--midi-log FILE]\n"
             + "       " + command + " --list [--json] [--midi-log FILE]\n"
             + "       " + command + " --update [-y] [--reinstall] [--midi-log FILE]\n"
             + "       " + command + " --recover [-y] [--midi-log FILE]\n"
             + "       " + command + " --help | --version\n"
             + program.summary + "\n"
             + "Without --list, --update or --recover it opens its window; with one of them it\n"
             + "works in the terminal and needs no display.\n"
             + "\n"
             + "Options:\n"
             + "  --list           list the MIDI ports, tell which one is the controller and the\n"
             + "                   firmware version it reports\n"
             + "  --json           with --list: print the same as one JSON object\n"
             + "  --update         update the controller to the built-in firmware\n"
             + "  --recover        emergency update of a controller started in its recovery mode\n"
             + "  -y, --yes        with --update or --recover: do not ask before sending (needed\n"
             + "                   when there is no terminal to ask on)\n"
             + "  --reinstall      with --update: write the built-in firmware even to a controller\n"
             + "                   that already reports it (without it, such a controller is\n"
             + "                   left alone)\n"
             + "  --midi-log FILE  append a line for every MIDI message sent or received to FILE\n"
             + "                   (also --midi-log=FILE): a trace to send with a problem report\n"
             + "  -h, --help       print this help and exit\n"
             + "  --version        print the name and version and exit\n"
             + "\n"
             + "Exit status of --list, --update and --recover:\n"
             + "  0    done: the controller came back reporting the new firmware (--list: found;\n"
             + "       --update: also when it already ran it, and nothing was sent)\n"
             + "  1    the window could not open (no display), or the output could not be\n"
             + "       written (--list, --help, --version)\n"
             + "  2    usage error\n"
             + "  3    controller not found\n"
             + "  4    transfer failed (\"Device Offline\"): run the update again\n"
             + "  5    every slice sent, but the controller did not come back with the new\n"
             + "       firmware: run " + command + " --recover\n"
             + "  6    refused: nothing sent (no --yes without a terminal, or not confirmed)\n"
             + "  7    another copy of the updater is updating a controller on this computer:\n"
             + "       nothing sent; run it again once that update has finished\n"
             + "  8    other programs are connected to the controller: each is named, with\n"
             + "       what to do; nothing sent\n"
             + "  9    the Windows program under Wine: updates refused, nothing sent\n"
             + "  10   the computer's MIDI system could not be opened: nothing sent\n"
             + "  11   more than one controller is connected: unplug all but one; nothing sent\n"
             + "  12   the update lock cannot be used: no update starts; nothing sent\n"
             + "  130  stopped by Ctrl+C or a signal\n";
    }

    std::optional<int> answerWithoutRunning (const Options& options, const Program& program,
                                             std::ostream& out, std::ostream& err)
    {
        // Checked before the request, which parse leaves at run when it finds a fault: the switch
        // alone would let the program start.
        if (options.error.isNotEmpty())
        {
            err << program.executable << ": " << options.error << "\n"
                << "Try '" << asCommand (program.executable) << " --help' for more information." << std::endl;
            return ExitCode::usage;
        }

        // The reason for a failed write is the last error before the stream failed.
        errno = 0;

        switch (options.request)
        {
            case Request::showHelp:
                out << getHelp (program);
                break;

            case Request::showVersion:
                out << program.name << " " << program.version << "\n";
                break;

            case Request::run:
                return std::nullopt;
        }

        // Buffered text may meet a full disk or a closed pipe only when it is really written, so
        // the flush must come before the stream's state is read.
        out.flush();

        if (out.good())
            return ExitCode::success;

        // If errno is still 0, the failed write left no reason; EIO then stands in, so that the
        // line does not read as success.
        err << describeWriteFailure (program.executable, errno != 0 ? errno : EIO) << std::endl;
        return ExitCode::failure;
    }

    juce::String describeWriteFailure (const juce::String& executable, int error)
    {
        return executable + ": cannot write the output: " + juce::String (std::strerror (error));
    }

    std::shared_ptr<MidiTrace> openMidiTrace (const juce::String& path)
    {
        if (path.isEmpty())
            return nullptr;

        // A relative name is taken from the folder the program was started in.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        // Whether the file can be written shows in the trace's status, so the object is made first
        // and dropped again if that is not ok.
        auto trace = std::make_shared<MidiTrace> (file);

        if (trace->getStatus().wasOk())
            return trace;

        std::cerr << "Cannot write the MIDI trace to " << file.getFullPathName() << ": "
                  << trace->getStatus().getErrorMessage() << ". Running without a MIDI trace." << std::endl;
        return nullptr;
    }
}
