/*
 * Swaps the buffers of two streams so that text passes from a Collector, at each flush, into one
 * queue, which the writer thread empties into the original buffers. One mutex covers the collected
 * text, the queue and the flags. The one condition variable tells the writer of new work and
 * finish() of completed writes, hence notify_all.
 */
#include "app/OutputQueue.h"

#include <algorithm>
#include <cerrno>

namespace
{
    bool isRewrite (const std::string& text)
    {
        return ! text.empty() && text.front() == '\r' && text.find ('\n') == std::string::npos;
    }
}

OutputQueue::Collector::Collector (OutputQueue& queueToUse, Target targetToUse)
    : queue (queueToUse), target (targetToUse)
{
}

OutputQueue::Collector::int_type OutputQueue::Collector::overflow (int_type c)
{
    if (traits_type::eq_int_type (c, traits_type::eof()))
        return traits_type::not_eof (c);

    const std::lock_guard<std::mutex> sl (queue.lock);
    collected.push_back (traits_type::to_char_type (c));
    return c;
}

std::streamsize OutputQueue::Collector::xsputn (const char* text, std::streamsize size)
{
    const std::lock_guard<std::mutex> sl (queue.lock);
    collected.append (text, (size_t) size);
    return size;
}

// Reports success whatever becomes of the text, so the stream itself sees no failed write; run()
// keeps the first one on out in outError.
int OutputQueue::Collector::sync()
{
    const std::lock_guard<std::mutex> sl (queue.lock);
    queue.add (target, std::move (collected));
    collected.clear();
    return 0;
}

//==============================================================================
OutputQueue::OutputQueue (std::ostream& out, std::ostream& err)
    : outStream (out), errStream (err), outTarget (out.rdbuf()), errTarget (err.rdbuf())
{
    writer = std::thread ([this] { run(); });
    outStream.rdbuf (&outCollector);
    errStream.rdbuf (&errCollector);
}

OutputQueue::~OutputQueue()
{
    outStream.rdbuf (outTarget);
    errStream.rdbuf (errTarget);

    // Text written since the last flush goes too.
    outCollector.pubsync();
    errCollector.pubsync();

    {
        const std::lock_guard<std::mutex> sl (lock);
        shouldStop = true;
    }

    changed.notify_all();
    writer.join();
}

int OutputQueue::finish()
{
    outStream.flush();
    errStream.flush();

    std::unique_lock<std::mutex> ul (lock);
    // run() takes a piece off the queue before writing it, so an empty queue alone could mean a
    // write still under way.
    changed.wait (ul, [this] { return pieces.empty() && ! isWriting; });
    return outError;
}

// The caller must hold the lock, as sync does.
void OutputQueue::add (Target target, std::string text)
{
    if (text.empty())
        return;

    if (isRewrite (text) && ! pieces.empty() && pieces.back().target == target && isRewrite (pieces.back().text))
    {
        // The line it replaces may have been padded to wipe a longer one still on the screen.
        auto& waiting = pieces.back().text;
        // With 12 characters waiting and 8 new ones, 4 spaces are added, so the wiping survives
        // the replacement.
        text.resize (std::max (text.size(), waiting.size()), ' ');
        waiting = std::move (text);
        return;
    }

    pieces.push_back ({ target, std::move (text) });
    changed.notify_all();
}

void OutputQueue::run()
{
    std::unique_lock<std::mutex> ul (lock);

    for (;;)
    {
        changed.wait (ul, [this] { return shouldStop || ! pieces.empty(); });

        // Empty here means that shouldStop is set. With pieces left the loop goes on, so the
        // destructor's join waits for all of them.
        if (pieces.empty())
            return;

        const auto piece = std::move (pieces.front());
        pieces.pop_front();
        isWriting = true;
        // Written unlocked, so that the streams can go on adding text while the output blocks.
        ul.unlock();

        auto* target = piece.target == Target::out ? outTarget : errTarget;
        const auto size = (std::streamsize) piece.text.size();

        errno = 0;
        const auto written = target->sputn (piece.text.data(), size) == size && target->pubsync() == 0;
        // Read before locking again, which may change errno.
        const auto reason = errno;

        ul.lock();
        isWriting = false;

        if (! written && piece.target == Target::out && outError == 0)
            outError = reason != 0 ? reason : EIO;

        changed.notify_all();
    }
}
