#include "app/TerminalAnswer.h"

#include "app/StandardStreams.h"

#include <string>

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
        char byte = 0;
        const auto input = StandardStreams::readByte (byte, 100);

        if (input == StandardStreams::Input::none)
            continue;

        if (input == StandardStreams::Input::ended)
        {
            ended = true;
            break;
        }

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
