#include "midi/NativeMidiSystem.h"

#if JUCE_LINUX
 #include "midi/LinuxMidiSystem.h"
#elif JUCE_MAC
 #include "midi/MacMidiSystem.h"
#endif

std::shared_ptr<MidiSystem> MidiSystem::createNative()
{
   #if JUCE_LINUX
    return std::make_shared<LinuxMidiSystem>();
   #elif JUCE_MAC
    return std::make_shared<MacMidiSystem>();
   #else
    return std::make_shared<NativeMidiSystem>();
   #endif
}
