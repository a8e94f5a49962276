/*
 * Chooses the MIDI system when the program is compiled and returns it behind the common interface;
 * a platform without its own branch gets the plain NativeMidiSystem.
 */
#include "midi/NativeMidiSystem.h"

#if JUCE_LINUX
 #include "midi/LinuxMidiSystem.h"
#elif JUCE_MAC
 #include "midi/MacMidiSystem.h"
#elif JUCE_WINDOWS
 #include "midi/WindowsMidiSystem.h"
#endif

std::shared_ptr<MidiSystem> MidiSystem::createNative()
{
   #if JUCE_LINUX
    return std::make_shared<LinuxMidiSystem>();
   #elif JUCE_MAC
    return std::make_shared<MacMidiSystem>();
   #elif JUCE_WINDOWS
    return std::make_shared<WindowsMidiSystem>();
   #else
    return std::make_shared<NativeMidiSystem>();
   #endif
}
