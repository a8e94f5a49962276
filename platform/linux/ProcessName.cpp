#include "platform/linux/ProcessName.h"

#include "midi/Utf8Text.h"

#include <fcntl.h>
#include <unistd.h>

namespace ProcessName
{
    juce::String read (int pid)
    {
        // 0 is what the sequencer gives for a process outside our pid namespace.
        if (pid <= 0)
            return {};

        const auto path = "/proc/" + std::to_string (pid) + "/comm";
        const auto fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);

        if (fd < 0)
            return {};

        // The name and its newline, with room to spare: the kernel never writes more.
        char bytes[64] = {};
        const auto size = ::read (fd, bytes, sizeof (bytes) - 1);
        ::close (fd);

        if (size <= 0)
            return {};

        auto length = (size_t) size;

        if (bytes[length - 1] == '\n')
            --length;

        bytes[length] = 0;
        return Utf8Text::toString (bytes);
    }
}
