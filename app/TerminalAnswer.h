#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>

/** Reads one line that the user types on the terminal, without holding up the message loop:
    a thread of its own waits for it and hands it to the message thread. Deleting it stops the
    wait.
*/
class TerminalAnswer : private juce::Thread,
                       private juce::AsyncUpdater
{
public:
    /** Calls onAnswer on the message thread with the line, without its end; with nothing when
        the input ends first. Create it there.
    */
    explicit TerminalAnswer (std::function<void (std::optional<juce::String>)> onAnswer);
    ~TerminalAnswer() override;

private:
    void run() override;
    void handleAsyncUpdate() override;

    const std::function<void (std::optional<juce::String>)> onAnswer;
    std::optional<juce::String> answer;

    JUCE_DECLARE_NON_COPYABLE (TerminalAnswer)
};
