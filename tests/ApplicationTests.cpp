#include "app/HalvornFirmwareUpdaterApplication.h"
#include "emulator/VirtualMidiSystem.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

namespace
{
    struct ApplicationOnVirtualMidi : public HalvornFirmwareUpdaterApplication
    {
        explicit ApplicationOnVirtualMidi (std::shared_ptr<VirtualMidiSystem> s) : system (std::move (s)) {}

        std::shared_ptr<MidiSystem> createMidiSystem() override { return system; }

        std::shared_ptr<VirtualMidiSystem> system;
    };
}

TEST (Application, StartsLookingForTheControllerAndEndsWithoutAWordToIt)
{
    auto system = std::make_shared<VirtualMidiSystem>();
    const auto out = system->addOutput ("Tarvik Halvorn MIDI");
    const auto in = system->addInput ("Tarvik Halvorn MIDI");

    auto app = std::make_unique<ApplicationOnVirtualMidi> (system);
    EXPECT_EQ (app->getApplicationName(), "Halvorn Firmware Updater");
    EXPECT_EQ (app->getApplicationVersion(), "1.0.7");
    EXPECT_TRUE (app->moreThanOneInstanceAllowed());

    app->initialise ("--any --arguments are ignored");

    // The engine's detection runs: it opens the controller's ports and asks who it is.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! system->getReceived (out).empty(); }));
    EXPECT_EQ (system->getNumOpenConnections (in), 1);

    app->shutdown();
    const auto sentBeforeEnd = system->getReceived (out).size();
    app = nullptr;

    EXPECT_EQ (system->getNumOpenConnections (in), 0);
    EXPECT_EQ (system->getNumOpenConnections (out), 0);
    EXPECT_EQ (system->getReceived (out).size(), sentBeforeEnd);
}
