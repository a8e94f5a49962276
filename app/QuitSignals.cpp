#include "app/QuitSignals.h"

#if JUCE_LINUX
 #include <atomic>
 #include <cerrno>
 #include <iterator>
 #include <fcntl.h>
 #include <unistd.h>

namespace
{
    constexpr int handledSignals[] { SIGINT, SIGTERM, SIGHUP };

    // The pipe's writing end, for the handler; -1 while no QuitSignals lives.
    std::atomic<int> wakeUpPipe { -1 };
    static_assert (std::atomic<int>::is_always_lock_free, "the signal handler reads it");

    void wakeMessageThread (int signal)
    {
        const auto savedErrno = errno;
        const auto byte = (char) signal;

        // The pipe does not block: when it is full, it already holds a request.
        if (const auto fd = wakeUpPipe.load(); fd >= 0)
            [[maybe_unused]] const auto written = ::write (fd, &byte, 1);

        errno = savedErrno;
    }
}

QuitSignals::QuitSignals (std::function<void()> callback)
    : onQuitRequested (std::move (callback))
{
    if (wakeUpPipe.load() >= 0 || pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }

    wakeUpPipe = pipeEnds[1];
    juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [this] (int) { readPendingSignals(); });

    struct sigaction action {};
    action.sa_handler = wakeMessageThread;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    static_assert (std::size (handledSignals) == numSignals);

    for (int i = 0; i < numSignals; ++i)
        sigaction (handledSignals[i], &action, &previousActions[i]);
}

QuitSignals::~QuitSignals()
{
    cancelPendingUpdate();

    if (pipeEnds[0] < 0)
        return;

    for (int i = 0; i < numSignals; ++i)
        sigaction (handledSignals[i], &previousActions[i], nullptr);

    wakeUpPipe = -1;
    juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
}

void QuitSignals::readPendingSignals()
{
    char bytes[64];
    auto anyRead = false;

    while (::read (pipeEnds[0], bytes, sizeof (bytes)) > 0)
        anyRead = true;

    // Answered as a message of its own, not inside the loop's watch of the pipe: the answer
    // may open a modal box, which runs the loop again.
    if (anyRead)
        triggerAsyncUpdate();
}
#else
QuitSignals::QuitSignals (std::function<void()> callback)
    : onQuitRequested (std::move (callback))
{
}

QuitSignals::~QuitSignals()
{
    cancelPendingUpdate();
}
#endif

void QuitSignals::handleAsyncUpdate()
{
    onQuitRequested();
}
