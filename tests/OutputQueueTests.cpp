/*
 * Checks how the queue carries text from two streams, one for output and one for errors, to stream
 * buffers that a test can block or make fail. HeldOutput takes the place of the real destination:
 * a write blocks inside it until letGo(), and its flushes can report a chosen errno value. The
 * tests write through ordinary streams, call finish(), then compare what arrived or what finish()
 * returned. A held write blocks its thread while the test goes on, so the queue has to write on a
 * thread of its own.
 */
#include "app/OutputQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <sstream>

namespace
{
    /** An output that takes nothing until it is let go, as a terminal paused with Ctrl+S; it
        can fail every flush with a given error, as a full disk does.
    */
    class HeldOutput : public std::streambuf
    {
    public:
        /** Waits until a write is held. */
        void waitUntilHeld()
        {
            // isHolding is not reset, so once a first write has been held this returns at once.
            std::unique_lock<std::mutex> ul (lock);
            changed.wait (ul, [this] { return isHolding; });
        }

        // Lets the held write and all later ones through; the output cannot be held again.
        void letGo()
        {
            {
                const std::lock_guard<std::mutex> sl (lock);
                isHeld = false;
            }

            // waitUntilHeld() and xsputn() wait on this one variable, so all waiters must wake to
            // check their own condition.
            changed.notify_all();
        }

        std::string getText()
        {
            const std::lock_guard<std::mutex> sl (lock);
            return text;
        }

        std::atomic<int> failFlushesWith { 0 };

    private:
        std::streamsize xsputn (const char* data, std::streamsize size) override
        {
            std::unique_lock<std::mutex> ul (lock);
            isHolding = true;
            changed.notify_all();
            changed.wait (ul, [this] { return ! isHeld; });
            // Appended only after the wait, so getText() does not show a text that is still held.
            text.append (data, (size_t) size);
            return size;
        }

        int_type overflow (int_type c) override
        {
            const char byte = traits_type::to_char_type (c);
            return xsputn (&byte, 1) == 1 ? c : traits_type::eof();
        }

        int sync() override
        {
            const int error = failFlushesWith;
            // The -1 makes the stream set badbit; errno carries the reason.
            errno = error;
            return error != 0 ? -1 : 0;
        }

        std::mutex lock;
        std::condition_variable changed;
        bool isHeld = true, isHolding = false;
        std::string text;
    };

    /** A stream that writes to the given output. */
    struct StreamTo
    {
        explicit StreamTo (std::streambuf& output) : stream (&output) {}
        std::ostream stream;
    };
}

// While the output takes nothing, writing returns at once; rewrites of the progress line that
// wait merge into the newest, every other text waits whole and comes in its order.
TEST (OutputQueue, AHeldOutputHoldsUpNoWriterAndLosesNothingButStaleProgress)
{
    HeldOutput out, err;
    StreamTo outStream (out), errStream (err);

    {
        OutputQueue queue (outStream.stream, errStream.stream);

        outStream.stream << "Erasing Current Firmware" << std::endl;
        // From here on a write is stuck in the output, so what is merged below does not depend on
        // timing.
        out.waitUntilHeld();

        for (int percent = 0; percent <= 50; ++percent)
            outStream.stream << "\rSending App Firmware  " << juce::String (percent).paddedLeft (' ', 3) << " %" << std::flush;

        errStream.stream << "Update in progress." << std::endl;
        outStream.stream << "\r50 %" << std::flush;
        outStream.stream << "\rLater words, longer" << std::flush;
        outStream.stream << "\r51 %" << std::flush << "\n";
        outStream.stream << "Update Complete" << std::endl;

        EXPECT_EQ (out.getText(), "") << "still held";

        out.letGo();
        err.letGo();
        EXPECT_EQ (queue.finish(), 0);

        // The longest rewrite after the error line, "Later words, longer", has 19 characters and
        // "51 %" has 4, hence 15 spaces.
        EXPECT_EQ (out.getText(), "Erasing Current Firmware\n"
                                  "\rSending App Firmware   50 %"
                                  "\r51 %" + std::string (15, ' ') + "\n"
                                  "Update Complete\n")
            << "the rewrites before the other stream's line merge; those after it merge, padded to wipe the longest";
        EXPECT_EQ (err.getText(), "Update in progress.\n");

        outStream.stream << "Written at the end" << std::flush;
    }

    EXPECT_EQ (out.getText().substr (out.getText().size() - 18), "Written at the end");
}

TEST (OutputQueue, FinishTellsWhyTheOutputCouldNotBeWritten)
{
    HeldOutput out, err;
    out.letGo();
    err.letGo();
    StreamTo outStream (out), errStream (err);
    OutputQueue queue (outStream.stream, errStream.stream);

    err.failFlushesWith = EPIPE;
    errStream.stream << "an error that cannot be written either" << std::endl;
    EXPECT_EQ (queue.finish(), 0) << "only the output's failures count";

    out.failFlushesWith = ENOSPC;
    // Not flushed here, so ENOSPC can only come from a flush the queue makes itself.
    outStream.stream << "MIDI inputs:\n";
    EXPECT_EQ (queue.finish(), ENOSPC);
}
