/*
 * Turns status and progress into the text to print next, and writes nothing itself. show()
 * compares each call with the status, line and tenth it last rendered and returns only what is
 * new; describe() builds the line and fits it to the width. Callers must print each returned text
 * in order, and call endLine() before other output, or the remembered line no longer matches the
 * terminal.
 */
#include "app/TerminalProgress.h"

#include "engine/ApplicationEngine.h"
#include "ui/UpdateTexts.h"

#include <cmath>
#include <limits>

TerminalProgress::TerminalProgress (bool rewrites, int slices, double intervalMs, bool isEmergency,
                                    std::function<int()> columns)
    : rewritesOneLine (rewrites),
      numSlices (slices),
      sliceIntervalMs (intervalMs),
      isEmergencyUpdate (isEmergency),
      getColumns (std::move (columns))
{
}

juce::String TerminalProgress::describeStatus (int updateStatus) const
{
    if (isEmergencyUpdate && updateStatus == ApplicationEngine::erasingFirmware)
        return UpdateTexts::describeStatus (ApplicationEngine::sendingFirmware);

    return UpdateTexts::describeStatus (updateStatus);
}

// With 200 slices at 500 ms, a progress of 0.25 gives 25 %, 50 of 200 slices and 150 * 500 / 1000
// = 75 s, shown as "1:15 left". The percentage is rounded down, so 0.999 shows 99 % and 100
// appears only at the end.
juce::String TerminalProgress::describe (const juce::String& words, double progress, bool onTerminal, int columns) const
{
    const auto fraction = juce::jlimit (0.0, 1.0, progress);
    const auto percent = (int) std::floor (fraction * 100.0);
    const auto slicesSent = juce::roundToInt (fraction * numSlices);
    const auto secondsLeft = juce::roundToInt ((numSlices - slicesSent) * sliceIntervalMs / 1000.0);
    const auto timeLeft = juce::String (secondsLeft / 60) + ":" + juce::String (secondsLeft % 60).paddedLeft ('0', 2) + " left";
    const auto slices = juce::String (slicesSent) + " of " + juce::String (numSlices) + " slices";

    if (! onTerminal)
        return words + ": " + juce::String (percent) + " %, " + slices + ", " + timeLeft;

    // The last column stays free: a line that fills it leaves some terminals on the next line.
    const auto room = columns > 0 ? columns - 1 : std::numeric_limits<int>::max();
    const auto percentText = juce::String (percent).paddedLeft (' ', 3) + " %";

    for (const auto& line : { words + "  " + percentText + "  " + slices + "  " + timeLeft,
                              words + "  " + percentText + "  " + timeLeft,
                              words + "  " + percentText })
        if (line.length() <= room)
            return line;

    // The percentage stays whole as long as it fits; the words give way.
    const auto shortPercent = juce::String (percent) + " %";

    // No letter of the words fits beside the percentage here. With 10 columns room is 9, so "42 %"
    // leaves 9 - 4 - 1 = 4 letters.
    if (room <= shortPercent.length() + 1)
        return shortPercent.substring (0, room);

    return words.substring (0, room - shortPercent.length() - 1) + " " + shortPercent;
}

juce::String TerminalProgress::show (int updateStatus, double progress)
{
    const auto words = describeStatus (updateStatus);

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
        // Asked anew for each line, so a resized terminal is followed; 0 means no limit.
        const auto columns = getColumns != nullptr ? getColumns() : 0;
        const auto line = describe (words, progress, true, columns);

        if (line != shownLine)
        {
            // Blanks wipe what a longer line left behind, up to the last column but one.
            const auto wiped = columns > 0 ? juce::jmin (shownLine.length(), columns - 1) : shownLine.length();
            // With 28 columns, a line of 25 characters after one of 30 gets min (30, 27) - 25 = 2
            // blanks.
            text << "\r" << line << juce::String::repeatedString (" ", juce::jmax (0, wiped - line.length()));
            shownLine = line;
        }

        return text;
    }

    // A jump from 0.05 to 0.37 prints one line, for tenth 3. shownTenths never goes back, so an
    // object serves a single transfer.
    const auto tenths = (int) std::floor (juce::jlimit (0.0, 1.0, progress) * 10.0);

    if (tenths > shownTenths)
    {
        text << describe (words, progress, false, 0) << "\n";
        shownTenths = tenths;
    }

    return text;
}

juce::String TerminalProgress::endLine()
{
    if (shownLine.isEmpty())
        return {};

    // Forgetting the line makes the next show() draw it again, even if its text is the same.
    shownLine = {};
    return "\n";
}
