#include "midi/MidiTrace.h"

#include "midi/PrintableText.h"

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

    // The port's name is the system's or another program's choice: escaped, it can neither end its
    // line nor send a terminal that shows the trace an escape sequence.
    return juce::String (time) + (direction == Direction::out ? " out " : " in ") + PrintableText::quote (portName) + " "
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

    isTracing = true;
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

juce::Result MidiTrace::getStatus() const
{
    const std::lock_guard<std::mutex> sl (lock);
    return status;
}

void MidiTrace::record (Direction direction, const juce::String& portName, const juce::MidiMessage& message)
{
    {
        const std::lock_guard<std::mutex> sl (lock);

        if (! isTracing)
            return;

        // Stamped under the lock, so that the order in the file is the order in time.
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

        if (! write (entries) || stopping)
            return;

        entries.clear();

        ul.lock();
    }
}

bool MidiTrace::write (const std::vector<Entry>& entries)
{
    if (entries.empty())
        return true;

    juce::String text;

    for (const auto& e : entries)
        text << formatLine (e.timeMs, e.direction, e.portName, e.message.getRawData(), e.message.getRawDataSize()) << "\n";

    const auto* bytes = text.toRawUTF8();
    const auto size = (juce::int64) text.getNumBytesAsUTF8();
    const auto start = stream->getPosition();
    juce::int64 written = 0;

    // The system may take part of a write, as a disk fills up: the rest goes again, and the
    // write after the last part that fits tells why no more does.
    while (written < size)
    {
        if (stream->write (bytes + written, (size_t) (size - written)))
            return true;

        const auto taken = stream->getPosition() - start - written;

        if (taken <= 0)
            break;

        written += taken;
    }

    const auto reason = stream->getStatus().failed() ? stream->getStatus()
                                                     : juce::Result::fail ("the system took only part of it");

    // The file ends with its last whole line.
    auto whole = written;

    while (whole > 0 && bytes[whole - 1] != '\n')
        --whole;

    if (whole < written)
    {
        stream->setPosition (start + whole);
        stream->truncate();
    }

    end (reason);
    return false;
}

void MidiTrace::end (const juce::Result& reason)
{
    {
        const std::lock_guard<std::mutex> sl (lock);
        status = reason;
        isTracing = false;
        queue.clear();
    }

    std::cerr << "Cannot write the MIDI trace to " << file.getFullPathName() << ": "
              << reason.getErrorMessage() << ". Running without a MIDI trace." << std::endl;
}
