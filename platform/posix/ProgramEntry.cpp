#include "app/ProgramEntry.h"

#include "midi/Utf8Text.h"

#include <string>
#include <utility>
#include <vector>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ProgramEntry
{
    namespace
    {
        /** The program's file name as the user typed it, for the start of a message. */
        std::string getShownName (const char* startPath)
        {
            const std::string path (startPath != nullptr ? startPath : "");
            const auto name = path.substr (path.find_last_of ('/') + 1);
            return Utf8Text::isWellFormed (name) ? name : Utf8Text::escape (name);
        }

        /** The current folder at any length, as the framework reads it (with a buffer that
            grows while it is too short); nothing, with the system's error, when it cannot be read.
        */
        std::optional<std::string> readCurrentFolder (int& error)
        {
            for (std::vector<char> buffer (PATH_MAX);; buffer.resize (buffer.size() * 2))
            {
                if (getcwd (buffer.data(), buffer.size()) != nullptr)
                    return std::string (buffer.data());

                if (errno != ERANGE)
                {
                    error = errno;
                    return std::nullopt;
                }
            }
        }
    }

    void openClosedStandardStreams()
    {
        for (const auto fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        {
            if (fcntl (fd, F_GETFD) != -1 || errno != EBADF)
                continue;

            // The lowest free number: this one, as those below it are open by now.
            const auto opened = open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);

            if (opened >= 0 && opened != fd)
            {
                dup2 (opened, fd);
                close (opened);
            }
        }
    }

    void ignoreSignalsOfFailedWrites()
    {
        std::signal (SIGXFSZ, SIG_IGN);
        std::signal (SIGPIPE, SIG_IGN);
    }

    std::optional<int> refuseTextNotInUtf8 (int argc, const char* const* argv, std::ostream& err)
    {
        std::vector<std::pair<std::string, std::string>> texts; // what it is, its bytes

        for (int i = 0; i < argc; ++i)
            texts.push_back ({ i == 0 ? std::string ("the path it was started under") : "argument " + std::to_string (i),
                               argv[i] != nullptr ? argv[i] : "" });

        const auto shownName = getShownName (argc > 0 ? argv[0] : nullptr);

        // The framework reads it to find the executable, and to resolve a relative file name.
        // One that cannot be read is not known to be safe to read later.
        int error = 0;
        const auto folder = readCurrentFolder (error);

        if (! folder.has_value())
        {
            err << shownName << ": the folder it was started in cannot be read: " << std::strerror (error) << std::endl;
            return 2;
        }

        texts.push_back ({ "the folder it was started in", *folder });

        for (const auto& [what, bytes] : texts)
        {
            if (Utf8Text::isWellFormed (bytes))
                continue;

            err << shownName << ": " << what << " is not valid UTF-8 text: '" << Utf8Text::escape (bytes) << "'" << std::endl;
            return 2;
        }

        return std::nullopt;
    }

    void unsetEnvironmentNotInUtf8 (const char* startPath, std::ostream& err)
    {
        // Those that the framework reads as UTF-8 on Linux: the home folder (the fonts are looked
        // up under it as the window is first drawn), the fonts' folders, the temporary folder,
        // the user's name, the desktop's kind and the web proxy. It reads DISPLAY byte for byte.
        const char* const names[] { "HOME", "XDG_DATA_HOME", "JUCE_FONT_PATH", "TMPDIR", "USER", "KDE_FULL_SESSION", "http_proxy" };

        for (const auto* name : names)
        {
            const auto* value = std::getenv (name);

            if (value == nullptr || Utf8Text::isWellFormed (value))
                continue;

            err << getShownName (startPath) << ": the environment variable " << name << " is not valid UTF-8 text: '"
                << Utf8Text::escape (value) << "'; going on as if it were not set" << std::endl;
            unsetenv (name);
        }
    }
}
