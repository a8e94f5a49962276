#pragma once

#include <juce_core/juce_core.h>

/** The name a process gives itself, as the kernel keeps it (/proc/PID/comm): the file name it
    was started from, or whatever it set since, cut at 15 bytes.
*/
namespace ProcessName
{
    /** The process's name as text, each byte that is not well-formed UTF-8 shown as U+FFFD (any
        program can name itself with any bytes); empty for a pid that is not a process's, or
        when the system does not show it to us.
    */
    juce::String read (int pid);

    /** The longest name the kernel keeps, in bytes: a longer one is cut there. */
    constexpr int maxBytes = 15;
}
