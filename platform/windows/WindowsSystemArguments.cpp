#include "app/SystemArguments.h"

namespace SystemArguments
{
    // Windows passes the arguments as they were given.
    bool isAddedBySystem (const juce::String&)
    {
        return false;
    }
}
