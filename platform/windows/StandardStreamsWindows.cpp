#include "app/StandardStreams.h"

#include <io.h>
#include <windows.h>

namespace StandardStreams
{
    bool isTerminal (FILE* stream)
    {
        return _isatty (_fileno (stream)) != 0;
    }

    int getTerminalColumns (FILE* stream)
    {
        if (! isTerminal (stream))
            return 0;

        CONSOLE_SCREEN_BUFFER_INFO info {};

        if (! GetConsoleScreenBufferInfo ((HANDLE) _get_osfhandle (_fileno (stream)), &info))
            return 0;

        return info.srWindow.Right - info.srWindow.Left + 1;
    }

    Input readByte (char& byte, int waitMs)
    {
        const auto input = GetStdHandle (STD_INPUT_HANDLE);

        if (WaitForSingleObject (input, (DWORD) waitMs) != WAIT_OBJECT_0)
            return Input::none;

        DWORD numRead = 0;

        if (! ReadFile (input, &byte, 1, &numRead, nullptr) || numRead == 0)
            return Input::ended;

        return Input::byte;
    }

    std::shared_ptr<std::ostream> openInputTerminal()
    {
        return nullptr;
    }
}
