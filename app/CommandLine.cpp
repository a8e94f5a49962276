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

            if (argument != midiLogOption && ! argument.startsWith (midiLogOption + "="))
                continue;

            const auto path = argument == midiLogOption ? arguments[++i]
                                                        : argument.fromFirstOccurrenceOf ("=", false, false);

            if (path.isEmpty())
                options.problems.add (midiLogOption + " needs a file name");
            else
                options.midiLogPath = path;
        }

        return options;
    }

    std::shared_ptr<MidiTrace> openMidiTrace (const juce::StringArray& arguments)
    {
        const auto options = parse (arguments);

        for (const auto& problem : options.problems)
            std::cerr << problem << ": running without a MIDI trace." << std::endl;

        if (options.midiLogPath.isEmpty())
            return nullptr;

        // A relative name is taken from the folder the program was started in.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.midiLogPath);
        auto trace = std::make_shared<MidiTrace> (file);

        if (trace->getStatus().wasOk())
            return trace;

        std::cerr << "Cannot write the MIDI trace to " << file.getFullPathName() << ": "
                  << trace->getStatus().getErrorMessage() << ". Running without a MIDI trace." << std::endl;
        return nullptr;
    }
}
