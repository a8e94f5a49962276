#pragma once

#include <juce_core/juce_core.h>

/** Renders an update's status and progress as text. On a terminal: one line that rewrites
    itself (a carriage return, no other control character) with the status words, the
    percentage, the slices sent and the time left. Elsewhere (a file, a pipe): the status words
    on a line of their own when they change, and a plain line at every tenth of the transfer.
*/
class TerminalProgress
{
public:
    TerminalProgress (bool rewritesOneLine, int numSlices, double sliceIntervalMs);

    /** The text that brings the output up to date; empty when nothing changes. */
    juce::String show (int updateStatus, double progress);

    /** Ends a line that is being rewritten, so that other text starts on a line of its own:
        a newline, or nothing.
    */
    juce::String endLine();

private:
    juce::String describe (const juce::String& words, double progress, bool onTerminal) const;

    const bool rewritesOneLine;
    const int numSlices;
    const double sliceIntervalMs;

    int shownStatus = -1;
    int shownTenths = 0;
    juce::String shownLine;
};
