#include "emulator/VirtualMidiSystem.h"
#include "midi/MidiManager.h"

#include <gtest/gtest.h>

TEST (MidiManager, Placeholder)
{
    auto system = std::make_shared<VirtualMidiSystem>();
    MidiManager::Ptr manager = new MidiManager (system);
    system->addOutput ("A");
    manager->openOutputDevice ("A");
    EXPECT_TRUE (manager->isOutputDeviceAvailable ("A"));
}
