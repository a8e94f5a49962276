#include "app/TerminalAnswer.h"

#include <string>

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <poll.h>
 #include <unistd.h>
#endif

TerminalAnswer::TerminalAnswer (std::function<void (std::optional<juce::String>)> callback)
    : juce::Thread ("Terminal answer"), onAnswer (std::move (callback))
{
    startThread();
}

TerminalAnswer::~TerminalAnswer()
{
    cancelPendingUpdate();
    stopThread (1000);
}

void TerminalAnswer::run()
{
    std::string line;
    bool ended = false;

    // Read byte by byte, and only when a byte is there: the wait must end when the thread is
    // asked to stop.
    while (! threadShouldExit())
    {
       #if JUCE_WINDOWS
        const auto input = GetStdHandle (STD_INPUT_HANDLE);

        if (WaitForSingleObject (input, 100) != WAIT_OBJECT_0)
            continue;

        char byte = 0;
        DWORD numRead = 0;

        if (! ReadFile (input, &byte, 1, &numRead, nullptr) || numRead == 0)
        {
            ended = true;
            break;
        }
       #else
        pollfd input { STDIN_FILENO, POLLIN, 0 };

        if (poll (&input, 1, 100) <= 0)
            continue;

        char byte = 0;

        if (::read (STDIN_FILENO, &byte, 1) != 1)
        {
            ended = true;
            break;
        }
       #endif

        if (byte == '\n')
            break;

        if (byte != '\r')
            line += byte;
    }

    if (threadShouldExit())
        return;

    if (! ended)
        answer = juce::String::fromUTF8 (line.c_str());

    triggerAsyncUpdate();
}

void TerminalAnswer::handleAsyncUpdate()
{
    onAnswer (answer);
}
