#pragma once

#include "midi/MidiTrace.h"

#include <optional>
#include <ostream>

/** The program's options: --midi-log FILE (or --midi-log=FILE), a support trace of the MIDI
    traffic appended to FILE; --help and --version, which print and end the program before it
    opens its window. Anything else ends it with a message and exit code 2.
*/
namespace CommandLine
{
    enum class Request
    {
        run,
        showHelp,
        showVersion
    };

    struct Options
    {
        Request request = Request::run;

        /** As given, empty without the option. */
        juce::String midiLogPath;

        /** Why the arguments were refused; empty when they were taken. */
        juce::String error;
    };

    /** Takes the arguments in order, stopping at --help, --version or the first fault. */
    Options parse (const juce::StringArray& arguments);

    /** What --help and --version tell about a program. */
    struct Program
    {
        juce::String name;       // "Halvorn Firmware Updater"
        juce::String version;    // "1.0.7"
        juce::String executable; // the file name it was started as
        juce::String summary;    // one sentence on what it does
    };

    juce::String getHelp (const Program& program);

    /** Prints the help or the version on out, or the fault on err, and returns the exit code;
        returns nothing when the program is to run.
    */
    std::optional<int> answerWithoutRunning (const Options& options, const Program& program,
                                             std::ostream& out, std::ostream& err);

    /** The trace written to the given file (relative to the folder the program was started in),
        or null without a file. A file that cannot be written is told on stderr, and the program
        runs on without a trace.
    */
    std::shared_ptr<MidiTrace> openMidiTrace (const juce::String& path);
}
