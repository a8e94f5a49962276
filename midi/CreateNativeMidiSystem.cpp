#include "midi/NativeMidiSystem.h"

#if JUCE_LINUX
 #include "midi/LinuxMidiSystem.h"
#endif

std::shared_ptr<MidiSystem> MidiSystem::createNative()
{
   #if JUCE_LINUX
    return std::make_shared<LinuxMidiSystem>();
   #else
    return std::make_shared<NativeMidiSystem>();
   #endif
}
