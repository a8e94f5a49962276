#pragma once

#include "ui/MessageBoxes.h"

#include <functional>
#include <vector>

/** Records every box that would have opened and answers the question boxes as told, before
    the call returns.
*/
struct ScriptedMessageBoxes : public MessageBoxes
{
    struct Box
    {
        bool asksOkCancel;
        juce::MessageBoxIconType icon;
        juce::String title, message;
        juce::StringArray buttons;
        DefaultButton defaultButton = DefaultButton::ok;
    };

    void ask (const Question& question, std::function<void (Answer)> onAnswer) override
    {
        shown.push_back ({ true, question.icon, question.title, question.message, { question.okText, question.cancelText },
                           question.defaultButton });

        if (whileOpen)
            whileOpen();

        onAnswer (answer ? Answer::ok : Answer::cancel);
    }

    void showMessageBoxAsync (juce::MessageBoxIconType icon, const juce::String& title,
                              const juce::String& message, const juce::String& buttonText) override
    {
        shown.push_back ({ false, icon, title, message, { buttonText } });
    }

    void callWhenNoBoxIsOpen (std::function<void()> callback) override { callback(); }

    /** The titles of the boxes shown so far, oldest first. */
    juce::StringArray titles() const
    {
        juce::StringArray result;

        for (const auto& box : shown)
            result.add (box.title);

        return result;
    }

    bool answer = false;
    std::vector<Box> shown;

    /** What the user does while a question box is open, as the message loop keeps running. */
    std::function<void()> whileOpen;
};
