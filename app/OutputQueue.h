#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

/** Takes over what two streams (the standard output and error) write and hands it to a thread
    of its own, which writes it on in the order it came. The message thread paces the firmware's
    slices: with this, a terminal paused with Ctrl+S, a connection that stops taking output or a
    full pipe holds up that thread no longer, only this one.

    The text of a stream goes on at each flush. A rewrite of the progress line (a carriage
    return, then text without a newline) replaces a rewrite of the same stream that still
    waits, so a stalled output keeps at most one of them; all other text is kept whole and is
    written before finish() returns.
*/
class OutputQueue
{
public:
    /** From here on, what out and err write goes through the queue. */
    OutputQueue (std::ostream& out, std::ostream& err);

    /** Writes everything still queued and gives the streams back their own buffers. */
    ~OutputQueue();

    /** Flushes both streams and waits until all their text is written, however long the
        output takes it. Returns the system's reason (an errno value) why a write to out
        failed, 0 when none did.
    */
    int finish();

private:
    enum class Target
    {
        out,
        err
    };

    /** One stream's side: collects its text until it is flushed. */
    class Collector : public std::streambuf
    {
    public:
        Collector (OutputQueue& queue, Target target);

    private:
        int_type overflow (int_type c) override;
        std::streamsize xsputn (const char* text, std::streamsize size) override;
        int sync() override;

        OutputQueue& queue;
        const Target target;
        std::string collected; // under the queue's lock
    };

    struct Piece
    {
        Target target;
        std::string text;
    };

    void add (Target target, std::string text);
    void run();

    std::ostream& outStream;
    std::ostream& errStream;
    std::streambuf* const outTarget;
    std::streambuf* const errTarget;

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Piece> pieces;
    bool isWriting = false;
    bool shouldStop = false;
    int outError = 0;

    Collector outCollector { *this, Target::out };
    Collector errCollector { *this, Target::err };
    std::thread writer;

    JUCE_DECLARE_NON_COPYABLE (OutputQueue)
};
