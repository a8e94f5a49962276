#pragma once

#include "midi/MidiTrace.h"

#include <optional>
#include <ostream>

/** The program's options. Without a mode it opens its window; --list, --update and --recover
    run in the terminal instead, with no window and no display: --json with --list, -y/--yes
    with --update and --recover, --reinstall with --update. --midi-log FILE (or --midi-log=FILE) appends a support trace
    of the MIDI traffic to FILE, in every mode. --help and --version print and end the program.
    Anything else ends it with a message and exit code 2.
*/
namespace CommandLine
{
    enum class Request
    {
        run,
        showHelp,
        showVersion
    };

    enum class Mode
    {
        window,
        list,    // the MIDI ports, which of them is the controller, and its version
        update,  // a normal update
        recover  // an update of a controller started in its recovery mode
    };

    /** How a run from the terminal ended, for scripts. Only success means that the controller
        came back reporting the built-in firmware (or, for --list, that it was found).
    */
    namespace ExitCode
    {
        constexpr int success = 0;
        constexpr int failure = 1;       // the window could not open (no display), or what was asked for could not be written
        constexpr int usage = 2;
        constexpr int notFound = 3;
        constexpr int transferFailed = 4;
        constexpr int notConfirmed = 5;  // every slice sent, but the controller did not come back with the new version
        constexpr int refused = 6;       // nothing sent: no --yes without a terminal, or not confirmed there
        constexpr int anotherUpdateRuns = 7; // nothing sent: another copy of the program updates a controller
        constexpr int otherProgramsConnected = 8; // nothing sent: other programs are connected to send to the controller
        constexpr int underWine = 9;     // nothing sent: the Windows program under Wine, whose MIDI driver breaks up the firmware
        constexpr int midiSystemUnavailable = 10; // nothing sent: the computer's MIDI system could not be opened
        constexpr int severalControllers = 11;    // nothing sent: more than one controller port is listed
        constexpr int lockUnusable = 12;          // nothing sent: the computer's update lock cannot be used
        constexpr int interrupted = 130; // ended by Ctrl+C or a signal, twice during an update
    }

    struct Options
    {
        Request request = Request::run;
        Mode mode = Mode::window;
        bool json = false;
        bool assumeYes = false;
        bool reinstall = false; // --update writes the firmware even to a controller that runs it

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

    /** The executable as a shell would take it, for commands that the user may copy. */
    juce::String asCommand (const juce::String& executable);

    /** Prints the help or the version on out, or the fault on err, and returns the exit code;
        returns nothing when the program is to run. Help or a version that cannot be written
        is a failure, told on err.
    */
    std::optional<int> answerWithoutRunning (const Options& options, const Program& program,
                                             std::ostream& out, std::ostream& err);

    /** The line on stderr when what the user asked for (--list, --help, --version) could not
        be written: the system's reason for the error number.
    */
    juce::String describeWriteFailure (const juce::String& executable, int error);

    /** The trace written to the given file (relative to the folder the program was started in),
        or null without a file. A file that cannot be written is told on stderr, and the program
        runs on without a trace.
    */
    std::shared_ptr<MidiTrace> openMidiTrace (const juce::String& path);
}
