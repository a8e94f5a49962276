#pragma once

#include <juce_core/juce_core.h>

/** Arguments that the system, not the user, puts on the program's command line: the command
    line passes over them. Each system's own answer is in its folder of platform/.
*/
namespace SystemArguments
{
    bool isAddedBySystem (const juce::String& argument);
}
