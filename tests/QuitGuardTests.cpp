#include "app/QuitGuard.h"
#include "engine/ApplicationEngine.h"

#include <gtest/gtest.h>

namespace
{
    struct ScriptedMessageBoxes : public MessageBoxes
    {
        bool showOkCancelBox (juce::MessageBoxIconType iconToShow, const juce::String& titleToShow, const juce::String& messageToShow,
                              const juce::String& ok, const juce::String& cancel) override
        {
            ++numAsked;
            icon = iconToShow;
            title = titleToShow;
            message = messageToShow;
            buttons = { ok, cancel };
            return answer;
        }

        void showMessageBoxAsync (juce::MessageBoxIconType, const juce::String&, const juce::String&, const juce::String&) override
        {
            ADD_FAILURE() << "the quit guard never opens an asynchronous box";
        }

        bool answer = false;
        int numAsked = 0;
        juce::MessageBoxIconType icon = juce::MessageBoxIconType::NoIcon;
        juce::String title, message;
        juce::StringArray buttons;
    };
}

TEST (QuitGuard, AsksOnlyWhileAnUpdateRunsAndTheAnswerDecides)
{
    struct Case
    {
        int status;
        bool answer;
        bool expectAsked;
        bool expectQuit;
    };

    const Case cases[] = {
        { ApplicationEngine::idle, false, false, true },
        { ApplicationEngine::updateComplete, false, false, true },
        { ApplicationEngine::erasingFirmware, true, true, true },
        { ApplicationEngine::erasingFirmware, false, true, false },
        { ApplicationEngine::sendingFirmware, true, true, true },
        { ApplicationEngine::sendingFirmware, false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("status " + std::to_string (c.status) + ", answer " + (c.answer ? "OK" : "Cancel"));
        ScriptedMessageBoxes boxes;
        boxes.answer = c.answer;

        EXPECT_EQ (confirmQuit (c.status, boxes), c.expectQuit);
        EXPECT_EQ (boxes.numAsked, c.expectAsked ? 1 : 0);
    }
}

TEST (QuitGuard, TheQuestionIsTheOperatingSystemsInformationBox)
{
    ScriptedMessageBoxes boxes;
    confirmQuit (ApplicationEngine::sendingFirmware, boxes);

    EXPECT_EQ (boxes.icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ (boxes.title, "Halvorn Firmware Updater");
    EXPECT_EQ (boxes.message, "Update in progress. Exiting the application while an update is in progress will leave the Halvorn in an unusable state.");
    EXPECT_EQ (boxes.buttons, juce::StringArray ("OK", "Cancel"));
}
