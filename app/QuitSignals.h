#pragma once

#include <juce_events/juce_events.h>

#include <csignal>
#include <functional>

/** Turns the signals that ask a program to end into a quit request on the message thread, to
    be answered as the window's close button is: Ctrl+C (SIGINT), SIGTERM, and SIGHUP, which
    closing the terminal that started the program sends. Left alone, TERM and HUP end the
    process at once, in the middle of an update, and the framework's own Ctrl+C handler quits
    without asking.

    The signal handler only writes a byte to a pipe, which is all that a handler may safely do;
    the message loop watches the other end. One at a time in a process: while one lives, another
    does nothing. Deleting it puts the previous handlers back. Only on Linux, where the
    framework's message loop can watch a pipe; elsewhere it does nothing.
*/
class QuitSignals : private juce::AsyncUpdater
{
public:
    /** Calls onQuitRequested on the message thread after any of the signals. Create it there. */
    explicit QuitSignals (std::function<void()> onQuitRequested);
    ~QuitSignals() override;

private:
    void handleAsyncUpdate() override;

    const std::function<void()> onQuitRequested;

   #if JUCE_LINUX
    void readPendingSignals();

    static constexpr int numSignals = 3;
    int pipeEnds[2] { -1, -1 };
    struct sigaction previousActions[numSignals] {};
   #endif

    JUCE_DECLARE_NON_COPYABLE (QuitSignals)
};
