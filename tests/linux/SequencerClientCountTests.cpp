#include "device/DetectDeviceInfo.h"
#include "platform/linux/LinuxMidiSystem.h"

#include <gtest/gtest.h>

#include <atomic>

// The test program is linked with --wrap=snd_seq_open: every sequencer client that anything in
// it opens, the framework's included, comes through here and is counted.
namespace
{
    std::atomic<int> sequencerOpens { 0 };
}

extern "C" int __real_snd_seq_open (snd_seq_t** handle, const char* name, int streams, int mode);

extern "C" int __wrap_snd_seq_open (snd_seq_t** handle, const char* name, int streams, int mode)
{
    ++sequencerOpens;
    return __real_snd_seq_open (handle, name, streams, mode);
}

TEST (SequencerClients, IdleListingsOpenNone)
{
    auto system = std::make_shared<LinuxMidiSystem>();
    MidiManager::Ptr manager = new MidiManager (system, MidiManager::Polling::byHand);
    ApplicationEngine::State state;
    ApplicationEngine::Updater updater { state };
    ApplicationEngine::DetectDeviceInfo detection (manager, updater, state);
    detection.stopTimer();

    // The count sees what the framework does: its listing opens a client of its own while it
    // has no port open, here and on a desktop alike.
    auto before = sequencerOpens.load();
    juce::MidiOutput::getAvailableDevices();
    EXPECT_EQ (sequencerOpens - before, 1);

    // Ten seconds' worth of detection and presence polls, where no controller is listed: the
    // program's one handle is opened once, or where there is no sequencer tried once (and
    // again only after its retry interval, which these ticks do not take).
    before = sequencerOpens.load();

    for (int i = 0; i < 100; ++i)
    {
        detection.timerCallback();
        manager->timerCallback();
        manager->timerCallback();
    }

    system->getInputs();
    EXPECT_LE (sequencerOpens - before, 1);
    EXPECT_FALSE (state.hardwareDetected);
}
