#include "app/SystemArguments.h"

namespace SystemArguments
{
    // Older versions of macOS add a process serial number when the Finder opens the program.
    bool isAddedBySystem (const juce::String& argument)
    {
        return argument.startsWith ("-psn_");
    }
}
