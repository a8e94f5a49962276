#include "app/QuitSignals.h"

#include <windows.h>

#include <mutex>

namespace
{
    // The handler runs on a thread that the system starts for each event, and may run as the
    // watch goes: it reaches the one that lives under this lock only.
    std::mutex currentLock;
    QuitSignals* current = nullptr;
}

// External for the tests, which call it as the system does; declared nowhere else.
BOOL WINAPI halvornHandleConsoleControl (DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;

    {
        const std::scoped_lock lock (currentLock);

        if (current == nullptr)
            return FALSE;

        current->requestsArrived (1);
    }

    // When its console closes, the system ends the process as this returns, or some seconds
    // after the event if it has not: held here, the program ends on its own first when it can
    // (at once outside an update), and during an update the transfer goes on under the guard's
    // box until the system's time runs out.
    if (event == CTRL_CLOSE_EVENT)
        Sleep (INFINITE);

    return TRUE;
}

namespace
{
    class ConsoleControlWatch final : public QuitSignals::Watch
    {
    public:
        explicit ConsoleControlWatch (QuitSignals& owner)
        {
            {
                const std::scoped_lock lock (currentLock);
                current = &owner;
            }

            SetConsoleCtrlHandler (halvornHandleConsoleControl, TRUE);
        }

        ~ConsoleControlWatch() override
        {
            SetConsoleCtrlHandler (halvornHandleConsoleControl, FALSE);

            const std::scoped_lock lock (currentLock);
            current = nullptr;
        }

        JUCE_DECLARE_NON_COPYABLE (ConsoleControlWatch)
    };
}

std::unique_ptr<QuitSignals::Watch> QuitSignals::startWatch (QuitSignals& owner)
{
    if (const std::scoped_lock lock (currentLock); current != nullptr)
        return {};

    return std::make_unique<ConsoleControlWatch> (owner);
}
