// With the output and the error redirected, the terminal mode's question goes to the console
// that the answer is typed on, as that console's own text, when that console is shared with the
// command prompt that started the program. Judged by what the console's screen then holds.

#include "app/StandardStreams.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
    /** A console of the test's own, its input the process's standard input while it lasts;
        shared, when asked, with a command prompt that waits silently for a key, as the program
        shares the console of the prompt that started it.
    */
    struct TestConsole
    {
        explicit TestConsole (bool sharedWithAPrompt)
        {
            FreeConsole();

            if (! AllocConsole())
                return;

            input = CreateFileW (L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            screen = CreateFileW (L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            SetStdHandle (STD_INPUT_HANDLE, input);

            if (! sharedWithAPrompt)
                return;

            STARTUPINFOW startup {};
            startup.cb = sizeof (startup);
            std::wstring command = L"cmd.exe /q /c pause > nul";

            if (CreateProcessW (nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &prompt))
                CloseHandle (prompt.hThread);

            // Shared once the prompt has attached to it.
            for (int i = 0; i < 500 && countAttached() < 2; ++i)
                Sleep (10);
        }

        ~TestConsole()
        {
            if (prompt.hProcess != nullptr)
            {
                TerminateProcess (prompt.hProcess, 0);
                CloseHandle (prompt.hProcess);
            }

            for (auto handle : { input, screen })
                if (handle != INVALID_HANDLE_VALUE)
                    CloseHandle (handle);

            FreeConsole();
        }

        static DWORD countAttached()
        {
            DWORD processes[4] {};
            return GetConsoleProcessList (processes, 4);
        }

        /** The screen's first line, without the blanks after it. */
        std::wstring readFirstLine() const
        {
            CONSOLE_SCREEN_BUFFER_INFO info {};

            if (! GetConsoleScreenBufferInfo (screen, &info))
                return {};

            std::wstring line ((size_t) info.dwSize.X, L' ');
            DWORD numRead = 0;
            ReadConsoleOutputCharacterW (screen, line.data(), (DWORD) line.size(), { 0, 0 }, &numRead);
            line.resize (numRead);
            return line.substr (0, line.find_last_not_of (L' ') + 1);
        }

        HANDLE input = INVALID_HANDLE_VALUE, screen = INVALID_HANDLE_VALUE;
        PROCESS_INFORMATION prompt {};
    };

    /** In a process of its own, since a console made and freed changes the standard handles of
        the whole process. 0 when the question reached the console's screen as written, or, on a
        console that nobody else sees, when no stream was given for it.
    */
    [[noreturn]] void askOnAConsoleAndExit (bool sharedWithAPrompt)
    {
        const auto result = [&]
        {
            const TestConsole console (sharedWithAPrompt);

            if (console.screen == INVALID_HANDLE_VALUE || (sharedWithAPrompt && TestConsole::countAttached() < 2))
            {
                std::fprintf (stderr, "no console could be made: error %lu\n", GetLastError());
                return 2;
            }

            const auto question = StandardStreams::openInputTerminal();

            if (! sharedWithAPrompt)
                return question == nullptr ? 0 : 3;

            if (question == nullptr)
            {
                std::fprintf (stderr, "no stream for the console that the input comes from\n");
                return 4;
            }

            // A character outside ASCII, its bytes in two writes, as a stream may hand them on.
            *question << "Update \"Tarvik Halvorn MIDI 1\"? It takes about 2.5 minutes";
            question->write ("\xe2", 1);
            question->write ("\x80\xa6", 2);
            *question << " [y/N] " << std::flush;

            const auto shown = console.readFirstLine();
            std::fwprintf (stderr, L"on the console: %ls\n", shown.c_str());
            return shown == L"Update \"Tarvik Halvorn MIDI 1\"? It takes about 2.5 minutes\u2026 [y/N]" ? 0 : 1;
        }();

        std::exit (result);
    }
}

TEST (ConsoleQuestion, ReachesTheConsoleSharedWithThePromptWholeCharactersIncluded)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (askOnAConsoleAndExit (true), testing::ExitedWithCode (0), "");
}

TEST (ConsoleQuestion, AConsoleThatNobodyElseSeesIsNotAskedOn)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (askOnAConsoleAndExit (false), testing::ExitedWithCode (0), "");
}

TEST (ConsoleQuestion, InputFromAPipeHasNoConsoleToAskOn)
{
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE (CreatePipe (&readEnd, &writeEnd, nullptr, 0));
    const auto previousInput = GetStdHandle (STD_INPUT_HANDLE);
    SetStdHandle (STD_INPUT_HANDLE, readEnd);

    EXPECT_EQ (StandardStreams::openInputTerminal(), nullptr);

    SetStdHandle (STD_INPUT_HANDLE, previousInput);
    CloseHandle (readEnd);
    CloseHandle (writeEnd);
}
