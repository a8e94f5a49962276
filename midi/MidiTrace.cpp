#include "midi/MidiTrace.h"

#include <cstdio>
#include <iostream>

namespace
{
    // The time origin of every line, taken while the program's static objects are set up,
    // before main() runs.
    const double programStartMs = juce::Time::getMillisecondCounterHiRes();
}

double MidiTrace::getMillisecondsSinceStart()
{
    return juce::Time::getMillisecondCounterHiRes() - programStartMs;
}

juce::String MidiTrace::formatLine (double timeMs, Direction direction, const juce::String& portName,
                                    const juce::uint8* data, int size)
{
    char time[32];
    std::snprintf (time, sizeof (time), "%.3f", timeMs);

    return juce::String (time) + (direction == Direction::out ? " out \"" : " in \"") + portName + "\" "
         + juce::String::toHexString (data, size, 1).toUpperCase();
}

//==============================================================================
MidiTrace::MidiTrace (const juce::File& fileToWrite)
    : file (fileToWrite)
{
    // No buffer of its own: every batch goes to the system at once, so a crash of the program
    // loses only what is still queued.
    stream = std::make_unique<juce::FileOutputStream> (file, 0);
    status = stream->getStatus();

    if (status.failed())
    {
        stream.reset();
        return;
    }

    writer = std::thread ([this] { run(); });
}

MidiTrace::~MidiTrace()
{
    if (! writer.joinable())
        return;

    {
        const std::lock_guard<std::mutex> sl (lock);
        shouldStop = true;
    }

    entriesQueued.notify_one();
    writer.join();
}

void MidiTrace::record (Direction direction, const juce::String& portName, const juce::MidiMessage& message)
{
    if (stream == nullptr)
        return;

    {
        // Stamped under the lock, so that the order in the file is the order in time.
        const std::lock_guard<std::mutex> sl (lock);
        queue.push_back ({ getMillisecondsSinceStart(), direction, portName, message });
    }

    entriesQueued.notify_one();
}

void MidiTrace::run()
{
    std::vector<Entry> entries;
    std::unique_lock<std::mutex> ul (lock);

    for (;;)
    {
        entriesQueued.wait (ul, [this] { return shouldStop || ! queue.empty(); });

        const auto stopping = shouldStop;
        entries.swap (queue);
        ul.unlock();

        write (entries);
        entries.clear();

        if (stopping)
            return;

        ul.lock();
    }
}

void MidiTrace::write (const std::vector<Entry>& entries)
{
    if (entries.empty())
        return;

    juce::String text;

    for (const auto& e : entries)
        text << formatLine (e.timeMs, e.direction, e.portName, e.message.getRawData(), e.message.getRawDataSize()) << "\n";

    if (stream->writeText (text, false, false, nullptr) || writeFailureReported)
        return;

    writeFailureReported = true;
    std::cerr << "The MIDI trace could not be written to " << file.getFullPathName() << ": "
              << stream->getStatus().getErrorMessage() << std::endl;
}
