/*
 * Gathers the start path, the arguments and, outside Windows, the working folder, then checks them
 * in that order. The first that is not well-formed UTF-8 is reported and ends the check with exit
 * code 2.
 */
#include "app/ProgramEntry.h"

#include "midi/Utf8Text.h"

#include <string>
#include <utility>
#include <vector>

#if ! JUCE_WINDOWS
 #include <climits>
 #include <unistd.h>
#endif

namespace ProgramEntry
{
    std::optional<int> refuseTextNotInUtf8 (int argc, const char* const* argv, std::ostream& err)
    {
        std::vector<std::pair<std::string, std::string>> texts; // what it is, its bytes

        // A null entry counts as empty text, since a std::string must not be built from a null
        // pointer.
        for (int i = 0; i < argc; ++i)
            texts.push_back ({ i == 0 ? std::string ("the path it was started under") : "argument " + std::to_string (i),
                               argv[i] != nullptr ? argv[i] : "" });

       #if ! JUCE_WINDOWS
        // The framework reads it to find the executable, and to resolve a relative file name.
        char folder[PATH_MAX];

        if (getcwd (folder, sizeof (folder)) != nullptr)
            texts.push_back ({ "the folder it was started in", folder });
       #endif

        const auto& path = texts.empty() ? std::string() : texts.front().second;
        // Without a slash the search gives npos, and npos + 1 wraps to 0: the whole path is the
        // name. "/usr/bin/app" gives "app".
        const auto name = path.substr (path.find_last_of ('/') + 1);
        const auto shownName = Utf8Text::isWellFormed (name) ? name : Utf8Text::escape (name);

        for (const auto& [what, bytes] : texts)
        {
            if (Utf8Text::isWellFormed (bytes))
                continue;

            err << shownName << ": " << what << " is not valid UTF-8 text: '" << Utf8Text::escape (bytes) << "'" << std::endl;
            return 2;
        }

        return std::nullopt;
    }
}
