#pragma once

#include "midi/MidiTrace.h"

/** The program's one option, --midi-log FILE (or --midi-log=FILE): a support trace of the MIDI
    traffic, appended to FILE.
*/
namespace CommandLine
{
    struct Options
    {
        /** As given, empty without the option. */
        juce::String midiLogPath;

        /** What was wrong with the arguments, one text per fault. */
        juce::StringArray problems;
    };

    Options parse (const juce::StringArray& arguments);

    /** The trace that the options ask for, or null. Every problem with the arguments or the
        file is told on stderr, and the program runs on without a trace.
    */
    std::shared_ptr<MidiTrace> openMidiTrace (const juce::StringArray& arguments);
}
