#pragma once

#include <cstdio>
#include <memory>
#include <ostream>

/** The program's standard streams as its terminal mode uses them, through each system's own
    calls: platform/posix on Linux and macOS, platform/windows on Windows.
*/
namespace StandardStreams
{
    /** Whether the stream is a terminal, not a file or a pipe. */
    bool isTerminal (FILE* stream);

    /** The width of the terminal that the stream writes to, in columns; 0 when it is not a
        terminal or does not tell.
    */
    int getTerminalColumns (FILE* stream);

    enum class Input
    {
        byte, // a byte was read
        none, // none came within the wait
        ended // the input ended, or cannot be read
    };

    /** Waits up to waitMs for a byte on the standard input, and reads it when one is there. */
    Input readByte (char& byte, int waitMs);

    /** The terminal that the standard input reads from, opened for writing: what is written
        there is seen by whoever types the answers, wherever the standard output and error go.
        A write never waits for a paused terminal where the system allows it (not Windows'
        console): text that it cannot take at once is dropped. nullptr when the input is no
        terminal.
    */
    std::shared_ptr<std::ostream> openInputTerminal();
}
