#include "app/StandardStreams.h"
#include "app/WriteThroughBuffer.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <string>

namespace
{
    /** Writes to a console as the console's own text, so that names outside ASCII read as they
        were written, and closes the console's handle at the end. A character whose bytes come
        in more than one write is held until it is whole.
    */
    class ConsoleBuffer : public WriteThroughBuffer
    {
    public:
        explicit ConsoleBuffer (HANDLE consoleToUse)
            : console (consoleToUse) {}
        ~ConsoleBuffer() override { CloseHandle (console); }

    private:
        void write (const char* text, std::streamsize size) override
        {
            pending.append (text, (size_t) size);
            const auto whole = lengthOfWholeCharacters (pending);

            if (whole == 0)
                return;

            const auto length = MultiByteToWideChar (CP_UTF8, 0, pending.data(), (int) whole, nullptr, 0);
            std::wstring wide ((size_t) std::max (0, length), L'\0');
            MultiByteToWideChar (CP_UTF8, 0, pending.data(), (int) whole, wide.data(), length);
            pending.erase (0, whole);

            DWORD written = 0;
            WriteConsoleW (console, wide.data(), (DWORD) wide.size(), &written, nullptr);
        }

        /** How many of the bytes make whole UTF-8 characters: all but an unfinished last one. */
        static size_t lengthOfWholeCharacters (const std::string& bytes)
        {
            const auto size = bytes.size();

            for (size_t back = 1; back <= std::min ((size_t) 4, size); ++back)
            {
                const auto byte = (unsigned char) bytes[size - back];

                if ((byte & 0xc0) == 0x80)
                    continue;

                const auto needed = byte >= 0xf0 ? 4u : byte >= 0xe0 ? 3u
                                                    : byte >= 0xc0   ? 2u
                                                                     : 1u;
                return needed > back ? size - back : size;
            }

            return size;
        }

        const HANDLE console;
        std::string pending;
    };
}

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
        // A windowed program started from a command prompt reaches the prompt's console once it
        // attaches to it: the answer is typed there. A console that no other program shares is
        // one of the program's own, which nobody sees (Wine makes one for a program started
        // from a terminal of its own), so the question stays on the standard error.
        if (GetConsoleWindow() == nullptr)
            AttachConsole (ATTACH_PARENT_PROCESS);

        DWORD processes[2] {};
        DWORD mode = 0;

        if (GetConsoleProcessList (processes, 2) < 2 || ! GetConsoleMode (GetStdHandle (STD_INPUT_HANDLE), &mode))
            return nullptr;

        const auto console = CreateFileW (L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr);

        if (console == INVALID_HANDLE_VALUE)
            return nullptr;

        return std::make_shared<StreamWithBuffer<ConsoleBuffer>> (console);
    }
}
