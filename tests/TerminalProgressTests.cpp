#include "app/TerminalProgress.h"
#include "engine/ApplicationEngine.h"

#include <gtest/gtest.h>

namespace
{
    constexpr auto erasing = ApplicationEngine::erasingFirmware;
    constexpr auto sending = ApplicationEngine::sendingFirmware;
    constexpr auto complete = ApplicationEngine::updateComplete;

    /** Everything shown for a run that reports progress after each slice, as the engine does. */
    juce::String showRun (TerminalProgress& progress, int runStatus, int numSlices)
    {
        auto text = progress.show (runStatus, 0.0);

        for (int k = 0; k < numSlices; ++k)
            text << progress.show (runStatus, (double) k / numSlices);

        text << progress.show (runStatus, 1.0);
        return text + progress.show (complete, 1.0);
    }
}

TEST (TerminalProgress, OnATerminalOneLineRewritesItselfAndEndsBeforeTheNextWords)
{
    TerminalProgress progress (true, 574, 259.0);

    EXPECT_EQ (progress.show (erasing, 0.0), "\rErasing Current Firmware    0 %  0 of 574 slices  2:29 left");
    EXPECT_EQ (progress.show (erasing, 0.0), "") << "nothing new, nothing written";
    EXPECT_EQ (progress.show (sending, 0.5), "\n\rSending App Firmware   50 %  287 of 574 slices  1:14 left");

    EXPECT_EQ (progress.show (sending, 1.0), "\rSending App Firmware  100 %  574 of 574 slices  0:00 left");
    EXPECT_EQ (progress.endLine(), "\n");
    EXPECT_EQ (progress.endLine(), "");
    EXPECT_EQ (progress.show (complete, 1.0), "Update Complete\n");

    // A shorter line wipes what is left of the longer one.
    TerminalProgress shrinking (true, 574, 259.0);
    shrinking.show (sending, 0.99);
    EXPECT_EQ (shrinking.show (sending, 1.0), "\rSending App Firmware  100 %  574 of 574 slices  0:00 left");
    EXPECT_EQ (shrinking.show (sending, 0.0), "\rSending App Firmware    0 %  0 of 574 slices  2:29 left  ");
}

TEST (TerminalProgress, ElsewhereThereIsALineForEveryTenthAndNoControlCharacter)
{
    const struct
    {
        int runStatus;
        const char* words;
    } runs[] { { sending, "Sending App Firmware" }, { erasing, "Erasing Current Firmware" } };

    for (const auto& run : runs)
    {
        TerminalProgress progress (false, 574, 259.0);
        const auto lines = juce::StringArray::fromLines (showRun (progress, run.runStatus, 574).trimEnd());

        ASSERT_EQ (lines.size(), 12) << lines.joinIntoString ("\n");
        EXPECT_EQ (lines[0], run.words);
        EXPECT_EQ (lines[1], juce::String (run.words) + ": 10 %, 58 of 574 slices, 2:14 left");
        EXPECT_EQ (lines[10], juce::String (run.words) + ": 100 %, 574 of 574 slices, 0:00 left");
        EXPECT_EQ (lines[11], "Update Complete");

        for (int i = 1; i <= 10; ++i)
            EXPECT_EQ (lines[i].fromFirstOccurrenceOf (": ", false, false).getIntValue() / 10, i) << lines[i];

        for (const auto& line : lines)
            for (auto c : line)
                EXPECT_GE ((int) c, 0x20) << line;

        EXPECT_EQ (progress.endLine(), "");
    }
}
