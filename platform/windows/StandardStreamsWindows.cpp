#include "app/StandardStreams.h"

#include <io.h>
#include <windows.h>

namespace StandardStreams
{
    bool isTerminal (FILE* stream)
    {
        return _isatty (_fileno (stream)) != 0;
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
}
