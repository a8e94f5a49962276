/*
 * Checks when confirmQuit asks before quitting, what its callback receives, and how the question
 * is presented. Scripted boxes stand in for real ones: they give a preset answer and record what
 * was shown, so both tests can inspect the result as soon as the call returns.
 */
#include "app/QuitGuard.h"
#include "engine/ApplicationEngine.h"
#include "support/ScriptedMessageBoxes.h"

#include <gtest/gtest.h>

#include <optional>

TEST (QuitGuard, AsksOnlyWhileAnUpdateRunsAndTheAnswerDecides)
{
    struct Case
    {
        int status;
        bool answer;
        bool expectAsked;
        bool expectQuit;
    };

    // The idle and updateComplete rows preset Cancel yet expect to quit, so a guard that consulted
    // the box there would fail.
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
        // New boxes for each row, so that shown counts this row's questions alone.
        ScriptedMessageBoxes boxes;
        boxes.answer = c.answer;

        // Empty until the callback runs, which tells a callback that never came from one that
        // answered Cancel.
        std::optional<MessageBoxes::Answer> answer;
        confirmQuit (c.status, boxes, [&] (MessageBoxes::Answer a) { answer = a; });
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (*answer == MessageBoxes::Answer::ok, c.expectQuit);
        // Asserted, since front() below needs an element.
        ASSERT_EQ (boxes.shown.size(), c.expectAsked ? 1u : 0u);

        if (c.expectAsked)
        {
            EXPECT_TRUE (boxes.shown.front().asksOkCancel);
        }
    }
}

TEST (QuitGuard, TheQuestionIsAnInformationBoxWhoseKeysKeepTheUpdate)
{
    ScriptedMessageBoxes boxes;
    // The answer is ignored here; only the recorded question matters.
    confirmQuit (ApplicationEngine::sendingFirmware, boxes, [] (MessageBoxes::Answer) {});
    ASSERT_EQ (boxes.shown.size(), 1u);

    const auto& box = boxes.shown.front();
    EXPECT_EQ (box.icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ (box.title, "Halvorn Firmware Updater");
    EXPECT_EQ (box.message, "Update in progress. Exiting the application while an update is in progress will leave the Halvorn in an unusable state.");

    // The button that quits says so; Return answers the other one, as Escape does.
    EXPECT_EQ (box.buttons, juce::StringArray ("Quit Anyway", "Keep Updating"));
    EXPECT_EQ (box.defaultButton, MessageBoxes::DefaultButton::cancel);
}
