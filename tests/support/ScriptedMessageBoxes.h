#pragma once

#include "ui/MessageBoxes.h"

#include <functional>
#include <vector>

/** Records every box that would have opened and answers the question boxes as told. */
struct ScriptedMessageBoxes : public MessageBoxes
{
    struct Box
    {
        bool asksOkCancel;
        juce::MessageBoxIconType icon;
        juce::String title, message;
        juce::StringArray buttons;
    };

    bool showOkCancelBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                          const juce::String& okText, const juce::String& cancelText) override
    {
        shown.push_back ({ true, icon, title, message, { okText, cancelText } });

        if (whileOpen)
            whileOpen();

        return answer;
    }

    void showMessageBoxAsync (juce::MessageBoxIconType icon, const juce::String& title,
                              const juce::String& message, const juce::String& buttonText) override
    {
        shown.push_back ({ false, icon, title, message, { buttonText } });
    }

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
