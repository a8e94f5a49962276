#include "app/TerminalProgress.h"

#include "engine/ApplicationEngine.h"
#include "ui/UpdateTexts.h"

#include <cmath>

TerminalProgress::TerminalProgress (bool rewrites, int slices, double intervalMs)
    : rewritesOneLine (rewrites), numSlices (slices), sliceIntervalMs (intervalMs)
{
}

juce::String TerminalProgress::describe (const juce::String& words, double progress, bool onTerminal) const
{
    const auto fraction = juce::jlimit (0.0, 1.0, progress);
    const auto percent = (int) std::floor (fraction * 100.0);
    const auto slicesSent = juce::roundToInt (fraction * numSlices);
    const auto secondsLeft = juce::roundToInt ((numSlices - slicesSent) * sliceIntervalMs / 1000.0);
    const auto timeLeft = juce::String (secondsLeft / 60) + ":" + juce::String (secondsLeft % 60).paddedLeft ('0', 2) + " left";
    const auto slices = juce::String (slicesSent) + " of " + juce::String (numSlices) + " slices";

    return onTerminal ? words + "  " + juce::String (percent).paddedLeft (' ', 3) + " %  " + slices + "  " + timeLeft
                      : words + ": " + juce::String (percent) + " %, " + slices + ", " + timeLeft;
}

juce::String TerminalProgress::show (int updateStatus, double progress)
{
    const auto words = UpdateTexts::describeStatus (updateStatus);

    if (words.isEmpty())
        return {};

    juce::String text;

    if (updateStatus != shownStatus)
    {
        shownStatus = updateStatus;
        text << endLine();

        // The end is told once, in words.
        if (updateStatus == ApplicationEngine::updateComplete)
            return text + words + "\n";

        if (! rewritesOneLine)
            text << words << "\n";
    }

    if (updateStatus == ApplicationEngine::updateComplete)
        return text;

    if (rewritesOneLine)
    {
        const auto line = describe (words, progress, true);

        if (line != shownLine)
        {
            // Blanks wipe what a longer line left behind.
            text << "\r" << line << juce::String::repeatedString (" ", juce::jmax (0, shownLine.length() - line.length()));
            shownLine = line;
        }

        return text;
    }

    const auto tenths = (int) std::floor (juce::jlimit (0.0, 1.0, progress) * 10.0);

    if (tenths > shownTenths)
    {
        text << describe (words, progress, false) << "\n";
        shownTenths = tenths;
    }

    return text;
}

juce::String TerminalProgress::endLine()
{
    if (shownLine.isEmpty())
        return {};

    shownLine = {};
    return "\n";
}
