/*
 * Pins the text that TerminalProgress returns for a status and a fraction done, compared as whole
 * strings with no real terminal. Each object remembers what it last showed, so the calls within a
 * test depend on their order: a repeat gives nothing, and a shorter line is padded over the longer
 * one before it. The first constructor argument picks between one line rewritten after a carriage
 * return and separate lines for a file or pipe. Every run here has 574 slices 259 ms apart, 148.7
 * s in all, from which the expected times follow.
 */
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
        // The loop's first pass reports 0.0 again, and that repeat must add no line.
        auto text = progress.show (runStatus, 0.0);

        for (int k = 0; k < numSlices; ++k)
            text << progress.show (runStatus, (double) k / numSlices);

        // The loop stops at 573 of 574, so the full fraction is reported here.
        text << progress.show (runStatus, 1.0);
        return text + progress.show (complete, 1.0);
    }
}

TEST (TerminalProgress, OnATerminalOneLineRewritesItselfAndEndsBeforeTheNextWords)
{
    TerminalProgress progress (true, 574, 259.0);

    EXPECT_EQ (progress.show (erasing, 0.0), "\rErasing Current Firmware    0 %  0 of 574 slices  2:29 left");
    EXPECT_EQ (progress.show (erasing, 0.0), "") << "nothing new, nothing written";
    // A new status leaves the old line standing: a line feed first, then the new line. Half is 287
    // slices, and the other 287 take 74.3 s, told as 1:14.
    EXPECT_EQ (progress.show (sending, 0.5), "\n\rSending App Firmware   50 %  287 of 574 slices  1:14 left");

    EXPECT_EQ (progress.show (sending, 1.0), "\rSending App Firmware  100 %  574 of 574 slices  0:00 left");
    // Only an open line is ended, so the second call gives nothing and the closing words need no
    // line feed before them.
    EXPECT_EQ (progress.endLine(), "\n");
    EXPECT_EQ (progress.endLine(), "");
    EXPECT_EQ (progress.show (complete, 1.0), "Update Complete\n");

    // A shorter line wipes what is left of the longer one.
    TerminalProgress shrinking (true, 574, 259.0);
    shrinking.show (sending, 0.99);
    EXPECT_EQ (shrinking.show (sending, 1.0), "\rSending App Firmware  100 %  574 of 574 slices  0:00 left");
    // "574" shrinks to "0", two characters fewer, hence the two spaces at the end.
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
        // Without trimEnd the last line feed would yield an empty thirteenth entry.
        const auto lines = juce::StringArray::fromLines (showRun (progress, run.runStatus, 574).trimEnd());

        // One heading, ten tenths and the closing words.
        ASSERT_EQ (lines.size(), 12) << lines.joinIntoString ("\n");
        EXPECT_EQ (lines[0], run.words);
        // 57 slices are 9.9 %, so the first tenth is told at the 58th; the 516 left take 133.6 s.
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

// The line never reaches the terminal's last column, so it never wraps: the slices go first,
// then the time left, then the words give way to the percentage.
TEST (TerminalProgress, OnATerminalTheLineFitsItsWidth)
{
    const struct
    {
        // The whole line has 57 characters and needs 58 columns; without the slices it has 38 and
        // needs 39. A width of 0 sets no limit.
        int columns;
        const char* line;
    } cases[] {
        { 0, "Sending App Firmware   50 %  287 of 574 slices  1:14 left" },
        { 80, "Sending App Firmware   50 %  287 of 574 slices  1:14 left" },
        { 58, "Sending App Firmware   50 %  287 of 574 slices  1:14 left" },
        { 57, "Sending App Firmware   50 %  1:14 left" },
        { 40, "Sending App Firmware   50 %  1:14 left" },
        { 39, "Sending App Firmware   50 %  1:14 left" },
        { 38, "Sending App Firmware   50 %" },
        { 28, "Sending App Firmware   50 %" },
        { 27, "Sending App Firmware 50 %" },
        { 25, "Sending App Firmwar 50 %" },
        { 12, "Sendin 50 %" },
        { 6, "50 %" },
        { 3, "50" },
    };

    for (const auto& c : cases)
    {
        TerminalProgress progress (true, 574, 259.0, false, [&c] { return c.columns; });
        EXPECT_EQ (progress.show (sending, 0.5), "\r" + juce::String (c.line)) << c.columns << " columns";
    }

    // A narrower line wipes what the wider one left, but not into the last column.
    int columns = 80;
    // The width is captured by reference and asked for again at each show, so the change below
    // takes effect on the same object.
    TerminalProgress narrowing (true, 574, 259.0, false, [&columns] { return columns; });
    narrowing.show (sending, 0.5);
    columns = 40;
    // 38 characters and one space fill 39 of the 40 columns. The time comes from whole slices: 344
    // are done, and the 230 left take 59.6 s, told as 1:00.
    EXPECT_EQ (narrowing.show (sending, 0.6), "\rSending App Firmware   60 %  1:00 left ");
}

// An emergency update never leaves the first status: its words are those of what it does.
TEST (TerminalProgress, AnEmergencyUpdateIsToldAsSendingTheFirmware)
{
    // The last argument marks the emergency update, which changes the words for the erasing status
    // but not the figures.
    TerminalProgress onTerminal (true, 574, 259.0, true);
    EXPECT_EQ (onTerminal.show (erasing, 0.5), "\rSending App Firmware   50 %  287 of 574 slices  1:14 left");

    TerminalProgress elsewhere (false, 574, 259.0, true);
    const auto lines = juce::StringArray::fromLines (showRun (elsewhere, erasing, 574).trimEnd());
    ASSERT_EQ (lines.size(), 12) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[0], "Sending App Firmware");
    EXPECT_EQ (lines[5], "Sending App Firmware: 50 %, 287 of 574 slices, 1:14 left");
    EXPECT_EQ (lines[11], "Update Complete");
}
