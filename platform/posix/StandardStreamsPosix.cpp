#include "app/StandardStreams.h"
#include "app/WriteThroughBuffer.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace
{
    /** Writes straight to a descriptor opened not to block, and closes it at the end. */
    class NonBlockingBuffer : public WriteThroughBuffer
    {
    public:
        explicit NonBlockingBuffer (int descriptorToUse)
            : descriptor (descriptorToUse) {}
        ~NonBlockingBuffer() override { ::close (descriptor); }

    private:
        void write (const char* text, std::streamsize size) override
        {
            while (size > 0)
            {
                const auto written = ::write (descriptor, text, (size_t) size);

                if (written < 0 && errno == EINTR)
                    continue;

                // A paused terminal whose buffer is full: the rest is dropped, not waited for.
                if (written <= 0)
                    return;

                text += written;
                size -= written;
            }
        }

        const int descriptor;
    };
}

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

    std::shared_ptr<std::ostream> openInputTerminal()
    {
        // Opened afresh, so that not blocking holds for this program's writes only, never for
        // the shell that shares the standard input.
        const auto* name = isatty (STDIN_FILENO) != 0 ? ttyname (STDIN_FILENO) : nullptr;
        const auto descriptor = name != nullptr ? ::open (name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1;

        if (descriptor < 0)
            return nullptr;

        return std::make_shared<StreamWithBuffer<NonBlockingBuffer>> (descriptor);
    }
}
