#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

/** A trace of the MIDI traffic for support: one line per message sent or received, appended to
    a file. Callers only queue the line; a thread of its own formats and writes it, so neither
    the pace of a transfer nor the MIDI input thread waits for the disk.

    A line holds the milliseconds since the program started with three decimals, "out" or "in",
    the port name in double quotes and the bytes in upper-case hexadecimal:

        1234.567 out "Tarvik Halvorn MIDI" F0 7E 7F 06 01 F7

    When a write fails (a full disk), the file is cut back to its last whole line, the reason
    is told on stderr, and the trace ends there: the program runs on without one.
*/
class MidiTrace
{
public:
    enum class Direction
    {
        out,
        in
    };

    /** Opens the file for appending, creating it if needed; check getStatus() before use. */
    explicit MidiTrace (const juce::File& file);

    /** Writes every line still queued and closes the file. */
    ~MidiTrace();

    /** Whether the file could be opened, and why not; after a failed write, why it failed. */
    juce::Result getStatus() const;

    /** Queues one line stamped with the current time. May be called from any thread; the lines
        keep the order of the calls and their times never go backwards.
    */
    void record (Direction direction, const juce::String& portName, const juce::MidiMessage& message);

    static juce::String formatLine (double timeMs, Direction direction, const juce::String& portName,
                                    const juce::uint8* data, int size);

    /** Milliseconds since the program started. */
    static double getMillisecondsSinceStart();

private:
    struct Entry
    {
        double timeMs;
        Direction direction;
        juce::String portName;
        juce::MidiMessage message;
    };

    void run();

    /** Writes the lines, or the lines that fit followed by nothing; false when they did not all fit. */
    bool write (const std::vector<Entry>& entries);
    void end (const juce::Result& reason);

    const juce::File file;

    // The writer thread's alone once that runs.
    std::unique_ptr<juce::FileOutputStream> stream;

    mutable std::mutex lock;
    juce::Result status { juce::Result::ok() };
    bool isTracing = false;
    std::condition_variable entriesQueued;
    std::vector<Entry> queue;
    bool shouldStop = false;
    std::thread writer;

    JUCE_DECLARE_NON_COPYABLE (MidiTrace)
};
