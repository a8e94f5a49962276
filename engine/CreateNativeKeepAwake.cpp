/*
 * Picks the sleep lock when the program is compiled: one branch supplies the header and the type
 * that the factory builds. A platform without a branch of its own gets a lock whose calls do
 * nothing.
 */
#include "engine/KeepAwake.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
 #include "engine/LogindKeepAwake.h"
#elif JUCE_WINDOWS
 #include "engine/WindowsKeepAwake.h"
#elif JUCE_MAC
 #include "engine/MacKeepAwake.h"
#else
namespace
{
    struct NoKeepAwake : public KeepAwake
    {
        void hold() override {}
        void release() override {}
    };
}
#endif

std::unique_ptr<KeepAwake> KeepAwake::createNative()
{
   #if JUCE_LINUX
    return std::make_unique<LogindKeepAwake>();
   #elif JUCE_WINDOWS
    return std::make_unique<WindowsKeepAwake>();
   #elif JUCE_MAC
    return std::make_unique<MacKeepAwake>();
   #else
    return std::make_unique<NoKeepAwake>();
   #endif
}
