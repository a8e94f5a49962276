#include "app/StandardStreams.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace StandardStreams
{
    bool isTerminal (FILE* stream)
    {
        return isatty (fileno (stream)) != 0;
    }

    int getTerminalColumns (FILE* stream)
    {
        winsize size {};
        return ioctl (fileno (stream), TIOCGWINSZ, &size) == 0 ? (int) size.ws_col : 0;
    }

    Input readByte (char& byte, int waitMs)
    {
        pollfd input { STDIN_FILENO, POLLIN, 0 };

        if (poll (&input, 1, waitMs) <= 0)
            return Input::none;

        return ::read (STDIN_FILENO, &byte, 1) == 1 ? Input::byte : Input::ended;
    }
}
