#include "app/QuitSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

// Linux and macOS share the signals and the pipe; each watches the pipe on its own loop.
#if JUCE_MAC
 #include <dispatch/dispatch.h>
#endif

namespace
{
    constexpr int handledSignals[] { SIGINT, SIGTERM, SIGHUP };
    constexpr auto numSignals = std::size (handledSignals);

    /** Which of the signals the program was started with ignored, read as it loads: before the
        framework sets a handler of its own (it catches SIGINT on Linux).
    */
    struct IgnoredAtStart
    {
        IgnoredAtStart()
        {
            for (size_t i = 0; i < numSignals; ++i)
            {
                struct sigaction action {};
                isIgnored[i] = sigaction (handledSignals[i], nullptr, &action) == 0
                               && (action.sa_flags & SA_SIGINFO) == 0
                               && action.sa_handler == SIG_IGN;
            }
        }

        bool isIgnored[numSignals] {};
    };

    const IgnoredAtStart ignoredAtStart;

    // The pipe that wakes the message thread, made once and never closed: a handler may have read
    // the writing end and not yet written when a QuitSignals goes, and a closed descriptor's
    // number goes to the next file that the process opens.
    int pipeReadEnd = -1;
    std::atomic<int> pipeWriteEnd { -1 };
    static_assert (std::atomic<int>::is_always_lock_free, "the signal handler reads it");

    bool makePipe()
    {
        if (pipeReadEnd >= 0)
            return true;

        int ends[2];

       #if JUCE_LINUX
        if (pipe2 (ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
       #else
        if (pipe (ends) != 0)
            return false;

        for (const auto end : ends)
        {
            fcntl (end, F_SETFD, FD_CLOEXEC);
            fcntl (end, F_SETFL, O_NONBLOCK);
        }
       #endif

        pipeReadEnd = ends[0];
        pipeWriteEnd = ends[1];
        return true;
    }

    /** How many requests were waiting in the pipe: one byte each. */
    int emptyPipe()
    {
        char bytes[64];
        auto numRead = 0;

        for (ssize_t n; (n = ::read (pipeReadEnd, bytes, sizeof (bytes))) > 0;)
            numRead += (int) n;

        return numRead;
    }

    void wakeMessageThread (int signal)
    {
        const auto savedErrno = errno;
        const auto byte = (char) signal;

        // The pipe does not block: when it is full, it already holds a request.
        [[maybe_unused]] const auto written = ::write (pipeWriteEnd.load(), &byte, 1);

        errno = savedErrno;
    }

    bool isTaken = false;

    class SignalPipeWatch final : public QuitSignals::Watch
    {
    public:
        explicit SignalPipeWatch (QuitSignals& ownerToTell) : owner (ownerToTell)
        {
            // A handler that was still writing as the previous watch went may have left a byte.
            emptyPipe();
            startWatchingPipe();

            for (size_t i = 0; i < numSignals; ++i)
            {
                struct sigaction action {};
                action.sa_handler = ignoredAtStart.isIgnored[i] ? SIG_IGN : wakeMessageThread;
                sigemptyset (&action.sa_mask);
                action.sa_flags = SA_RESTART;
                sigaction (handledSignals[i], &action, &previousActions[i]);
            }
        }

        ~SignalPipeWatch() override
        {
            for (size_t i = 0; i < numSignals; ++i)
                sigaction (handledSignals[i], &previousActions[i], nullptr);

            stopWatchingPipe();
        }

    private:
        void readPipe()
        {
            // Answered as a message of its own, not inside the loop's watch of the pipe: the answer
            // may open a modal box, which runs the loop again.
            if (const auto numRequests = emptyPipe(); numRequests > 0)
                owner.requestsArrived (numRequests);
        }

       #if JUCE_LINUX
        void startWatchingPipe()
        {
            juce::LinuxEventLoop::registerFdCallback (pipeReadEnd, [this] (int) { readPipe(); });
        }

        void stopWatchingPipe()
        {
            juce::LinuxEventLoop::unregisterFdCallback (pipeReadEnd);
        }
       #else
        // The main queue runs on the main run loop, which is the message thread.
        void startWatchingPipe()
        {
            source = dispatch_source_create (DISPATCH_SOURCE_TYPE_READ, (uintptr_t) pipeReadEnd, 0, dispatch_get_main_queue());
            dispatch_set_context (source, this);
            dispatch_source_set_event_handler_f (source, [] (void* watch) { static_cast<SignalPipeWatch*> (watch)->readPipe(); });
            dispatch_resume (source);
        }

        // No call of the handler starts after the cancel, and none runs: both are on the main queue.
        void stopWatchingPipe()
        {
            dispatch_source_cancel (source);
            dispatch_release (source);
        }

        dispatch_source_t source = nullptr;
       #endif

        QuitSignals& owner;
        struct sigaction previousActions[numSignals] {};
        const juce::ScopedValueSetter<bool> taken { isTaken, true };

        JUCE_DECLARE_NON_COPYABLE (SignalPipeWatch)
    };
}

std::unique_ptr<QuitSignals::Watch> QuitSignals::startWatch (QuitSignals& owner)
{
    if (isTaken || ! makePipe())
        return {};

    return std::make_unique<SignalPipeWatch> (owner);
}
