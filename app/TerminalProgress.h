#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Renders an update's status and progress as text. On a terminal: one line that rewrites
    itself (a carriage return, no other control character) with the status words, the
    percentage, the slices sent and the time left. Elsewhere (a file, a pipe): the status words
    on a line of their own when they change, and a plain line at every tenth of the transfer.

    The line on a terminal fits its width, never wrapping: it drops the slices, then the time
    left, and at last cuts the words. An emergency update runs its whole transfer in the
    status that names the erasing in a normal one; here its words name what it does: sending
    the firmware.
*/
class TerminalProgress
{
public:
    /** getColumns tells the terminal's width at each line, 0 when it is not known. */
    TerminalProgress (bool rewritesOneLine, int numSlices, double sliceIntervalMs, bool isEmergencyUpdate = false,
                      std::function<int()> getColumns = {});

    /** The text that brings the output up to date; empty when nothing changes. */
    juce::String show (int updateStatus, double progress);

    /** Ends a line that is being rewritten, so that other text starts on a line of its own:
        a newline, or nothing.
    */
    juce::String endLine();

private:
    juce::String describe (const juce::String& words, double progress, bool onTerminal, int columns) const;
    juce::String describeStatus (int updateStatus) const;

    const bool rewritesOneLine;
    const int numSlices;
    const double sliceIntervalMs;
    const bool isEmergencyUpdate;
    const std::function<int()> getColumns;

    int shownStatus = -1;
    int shownTenths = 0;
    juce::String shownLine;
};
