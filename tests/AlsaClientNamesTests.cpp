/*
 * Checks the lookup of sequencer client names: how often a failed open is tried again, and that
 * reading the real system writes nothing to stderr. The first test supplies its own opener and
 * clock, so no time has to pass. The second asks the machine it runs on and expects different
 * answers with and without a sequencer device.
 */
#include "midi/AlsaClientNames.h"
#include "midi/ControllerPortNames.h"
#include "midi/LinuxMidiSystem.h"

#include <gtest/gtest.h>

TEST (AlsaClientNames, AFailedOpenIsTriedAgainOnlyAfterTheRetryInterval)
{
    auto attempts = 0;
    juce::uint32 nowMs = 0xfffff000; // the millisecond counter wraps within the interval

    AlsaClientNames names ([&]() -> snd_seq_t* { ++attempts; return nullptr; }, [&] { return nowMs; });

    EXPECT_EQ (names.getClientName ("virtual-1"), "");
    EXPECT_EQ (0, attempts) << "not a sequencer port: nothing to ask";

    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (names.getClientName ("128-0"), "");

    EXPECT_EQ (1, attempts);

    nowMs += AlsaClientNames::retryIntervalMs - 1;
    names.getClientName ("128-0");
    EXPECT_EQ (1, attempts);

    // Now the interval is exactly over. The first call tries again, and its failure covers the
    // call for 20-0 too, hence two attempts and not three.
    nowMs += 1;
    names.getClientName ("128-0");
    names.getClientName ("20-0");
    EXPECT_EQ (2, attempts);
}

TEST (LinuxMidiSystem, ReadsClientNamesQuietly)
{
    LinuxMidiSystem system;

    testing::internal::CaptureStderr();
    const auto outputs = system.getOutputs();
    const auto timer = system.getClientName ({ "Timer", "0-0" });
    const auto through = system.getClientName ({ "Midi Through Port-0", "14-0" });
    const auto controller = system.isPortFor (productPortName, { "Tarvik Halvorn MIDI 1", "20-0" });
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE (controller) << "found by its port name alone";

    if (juce::File ("/dev/snd/seq").exists())
    {
        // The kernel's own client is always there.
        EXPECT_EQ (timer, "System");
    }
    else
    {
        EXPECT_TRUE (outputs.isEmpty());
        EXPECT_EQ (timer, "");
        EXPECT_EQ (through, "");
    }
}
