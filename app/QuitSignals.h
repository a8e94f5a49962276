#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/** Turns the requests to end that come from outside the window into a quit request on the
    message thread, to be answered as the window's close button is. Left alone, they end the
    process at once, in the middle of an update, or (the framework's Ctrl+C on Linux) quit
    without asking.

    On Linux and macOS: Ctrl+C (SIGINT), SIGTERM, and SIGHUP, which closing the terminal that
    started the program sends. A signal that was ignored when the program started (SIGHUP under
    nohup, SIGINT for a job started in the background) stays ignored. The signal handler only
    writes a byte to a pipe, which is all that a handler may safely do; the message loop (on
    macOS the main run loop) watches the other end.

    On Windows: Ctrl+C, Ctrl+Break and closing the console that the program shares with the
    command prompt that started it. The system calls the console's handler on a thread of its
    own, which only wakes the message thread.

    Every request counts, however close together they come: two Ctrl+C in quick succession are
    two requests, each answered on its own.

    One at a time in a process: while one lives, another does nothing. Deleting it puts the
    previous handlers back.
*/
class QuitSignals : private juce::AsyncUpdater
{
public:
    /** Calls onQuitRequested on the message thread after any of the requests. Create it there. */
    explicit QuitSignals (std::function<void()> onQuitRequested);
    ~QuitSignals() override;

    /** The system's own watch over the requests: platform/posix on Linux and macOS,
        platform/windows on Windows. Deleting it puts the previous handlers back.
    */
    class Watch
    {
    public:
        virtual ~Watch() = default;
    };

    /** The system's watch has seen this many requests. Callable from any thread but a signal
        handler; the requests are answered later, on the message thread.
    */
    void requestsArrived (int count);

private:
    /** Starts the system's watch, which calls owner's requestsArrived() with each request it
        sees; nothing while another watch lives.
    */
    static std::unique_ptr<Watch> startWatch (QuitSignals& owner);

    void handleAsyncUpdate() override;

    const std::function<void()> onQuitRequested;

    // Counted here: the asynchronous delivery makes one of any number of triggers.
    std::atomic<int> pendingRequests { 0 };
    std::unique_ptr<Watch> watch;

    JUCE_DECLARE_NON_COPYABLE (QuitSignals)
};
