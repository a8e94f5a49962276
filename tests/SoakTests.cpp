// Long sequences of faults against the emulated controller, on a shortened clock so that they
// fit in a test run. Each is judged by what the controller received and did, and bounded in
// time. The seed of each sequence is printed, and a failure names the step.

#include "support/ShortenedClock.h"
#include "support/UpdateRig.h"

#include <gtest/gtest.h>

namespace
{
    /** Transfers 50 times faster than the controller's pace: about 3 seconds a whole update. */
    constexpr double soakTimeScale = 0.02;

    double now() { return juce::Time::getMillisecondCounterHiRes(); }

    void runFor (int ms) { MessageLoop::runUntil ([] { return false; }, ms); }

    int count (const juce::StringArray& events, const juce::String& event)
    {
        return (int) std::count (events.begin(), events.end(), event);
    }

    /** A controller version of its own for every cycle: 1.00 to 1.99, then 2.00 on. */
    EmulatedController::Version versionForCycle (int cycle)
    {
        return { (juce::uint8) (1 + cycle / 100), (juce::uint8) (cycle / 10 % 10), (juce::uint8) (cycle % 10) };
    }

    double toDouble (EmulatedController::Version v)
    {
        return (juce::String (v.major) + "." + juce::String (v.minorFirstDigit) + juce::String (v.minorSecondDigit)).getDoubleValue();
    }

    juce::Random seededRandom (juce::int64 seed)
    {
        std::printf ("soak seed %lld\n", (long long) seed);
        return juce::Random (seed);
    }
}

//==============================================================================
TEST (Soak, TwoHundredPlugCyclesAtRandomMomentsLeaveTheRightStateAndOnlyAnsweredVersions)
{
    UpdateRig rig;
    auto random = seededRandom (20261215);

    int versionsChecked = 0;

    for (int cycle = 0; cycle < 200; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        const auto version = versionForCycle (cycle);
        const auto answers = random.nextInt (4) != 0;

        rig.controller.setVersion (version);
        rig.controller.setAnswersIdentityRequests (answers);
        const auto repliesBefore = rig.controller.getNumIdentityReplies();

        rig.controller.plugIn();
        runFor (random.nextInt (150)); // unplugged again before, during or after detection's polls
        rig.controller.unplug();
        const auto answered = rig.controller.getNumIdentityReplies() > repliesBefore;

        // Away for longer than the port manager's presence poll: a cable cannot be pulled and
        // pushed back faster than a device enumerates.
        runFor (MidiManager::presencePollIntervalMs + 10 + random.nextInt (40));

        for (; versionsChecked < rig.listener.versions.size(); ++versionsChecked)
        {
            const auto shown = rig.listener.versions[versionsChecked];
            ASSERT_TRUE (shown == 0.0 || (shown == toDouble (version) && answered))
                << "version " << shown << " shown for a controller that did not give it";
        }

        // The presence poll may come late on a busy machine (or under Wine): the version goes
        // when it has looked, never stays.
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.versions.getLast() == 0.0; }, 2000))
            << "the version goes with the controller";
    }

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! rig.listener.isHardwareDetected(); }, 2000));

    // And one last time, for good: present, with its own version.
    const auto last = versionForCycle (200);
    rig.controller.setVersion (last);
    rig.controller.setAnswersIdentityRequests (true);
    rig.controller.plugIn();
    EXPECT_TRUE (rig.waitForVersion (toDouble (last), 2000)) << rig.describe();
    EXPECT_TRUE (rig.listener.isHardwareDetected());
}

//==============================================================================
namespace
{
    enum class Cut
    {
        unplug,        // powered off, plugged in again later: it comes back in its loader
        refusedReopen, // its port blinks away and comes back, but refuses to be opened for a while
        silent         // it stops taking slices and resets by itself into its loader
    };

    const char* describe (Cut cut)
    {
        switch (cut)
        {
            case Cut::unplug:        return "unplug";
            case Cut::refusedReopen: return "refused reopen";
            case Cut::silent:        return "controller silent";
        }

        return "";
    }

    struct FaultSoak
    {
        FaultSoak() : rig (awayAsLongAsARealController (clock.controllerOptions()), clock.scale) {}

        /** Its ports stay away as long as a real controller's when it enters its loader or
            restarts after the image: the program must see them go to count the version read
            afterwards, and on a busy machine its 50 ms polls come hundreds of milliseconds late.
        */
        static EmulatedController::Options awayAsLongAsARealController (EmulatedController::Options options)
        {
            const EmulatedController::Options real;
            options.loaderEntryMs = real.loaderEntryMs;
            options.restartMs = real.restartMs;
            return options;
        }

        /** Sets the mode that the controller's state calls for and waits until detection has
            found it (and read its version, when it runs its firmware).
        */
        bool prepareUpdate()
        {
            const auto inLoader = rig.controller.getState() == EmulatedController::State::loader;

            if (! MessageLoop::runUntil ([&] { return rig.listener.isHardwareDetected() && (inLoader || rig.listener.versions.getLast() > 0.0); }, 5000))
                return false;

            rig.engine->setEmergencyMode (inLoader);
            return true;
        }

        std::vector<VirtualMidiSystem::ReceivedMessage> slicesSince (double timeMs) const { return rig.firmwareSlicesSince (timeMs); }

        /** The gaps between slices since then that were shorter than the controller's interval. */
        juce::StringArray gapsTooShortSince (double timeMs) const
        {
            const auto slices = slicesSince (timeMs);
            juce::StringArray tooShort;

            for (size_t k = 1; k < slices.size(); ++k)
            {
                const auto gap = slices[k].timeMs - slices[k - 1].timeMs;

                if (gap < clock.packetIntervalMs() - FirmwareLoader::clockResolutionMs)
                    tooShort.add ("slice " + juce::String ((int) k) + " after " + juce::String (gap, 3) + " ms");
            }

            return tooShort;
        }

        ShortenedClock clock { soakTimeScale };
        UpdateRig rig;
    };
}

// About two minutes, four under the sanitizers: it runs in the plain build with the other long
// real-time updates.
TEST (EndToEndFaultSoak, FiftyUpdatesCutAtRandomPacketsEachEndInOneErrorAndARetryCompletes)
{
    FaultSoak soak;
    auto& rig = soak.rig;
    auto random = seededRandom (1105);
    const auto numPackets = 574;

    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const auto cut = (Cut) random.nextInt (3);
        // Slices the controller takes first. Before the first one the sender waits for the
        // port rather than failing, which another test shows.
        const auto cutAfter = 1 + random.nextInt (numPackets - 1);
        SCOPED_TRACE ("attempt " + std::to_string (attempt) + ": " + describe (cut) + " after " + std::to_string (cutAfter) + " slices");

        ASSERT_TRUE (soak.prepareUpdate()) << rig.describe();
        const auto errorsBefore = count (rig.listener.events, "error 0");
        const auto start = now();
        ASSERT_TRUE (rig.engine->startUpdate());

        ASSERT_TRUE (MessageLoop::runUntil ([&] { return (int) soak.slicesSince (start).size() >= cutAfter; }, soak.clock.updateTimeoutMs())) << rig.describe();

        switch (cut)
        {
            case Cut::unplug:
                rig.controller.unplug();
                break;

            case Cut::refusedReopen:
                rig.controller.setOpenRefused (true);
                rig.controller.unplug();
                runFor (MidiManager::presencePollIntervalMs + 10);
                rig.controller.plugIn();
                break;

            case Cut::silent:
                // Its watchdog restarts it: ports away for the loader's start-up, then back.
                rig.controller.unplug();
                runFor (juce::roundToInt (ShortenedClock::minimumAbsenceMs));
                rig.controller.plugIn();
                break;
        }

        ASSERT_TRUE (MessageLoop::runUntil ([&] { return count (rig.listener.events, "error 0") > errorsBefore; }, 5000)) << rig.describe();
        runFor (MidiManager::presencePollIntervalMs + 10); // a presence poll and a dozen more ticks: a second error would show

        EXPECT_EQ (count (rig.listener.events, "error 0"), errorsBefore + 1) << "one cut, one error";
        EXPECT_TRUE (soak.gapsTooShortSince (start).isEmpty()) << soak.gapsTooShortSince (start).joinIntoString (", ");
        EXPECT_EQ (rig.engine->getUpdateStatus(), ApplicationEngine::idle);
        EXPECT_FALSE (rig.listener.events.contains ("status 3")) << rig.describe();

        // The controller can be brought back: in its loader, waiting for an image.
        rig.controller.plugIn();
        rig.controller.setOpenRefused (false);
        EXPECT_EQ (rig.controller.getState(), EmulatedController::State::loader);
        rig.listener.events.clear();
    }

    // The retry that completes.
    ASSERT_TRUE (soak.prepareUpdate()) << rig.describe();
    const auto start = now();
    ASSERT_TRUE (rig.engine->startUpdate());
    ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::updateComplete, soak.clock.updateTimeoutMs())) << rig.describe();

    const auto verdict = rig.controller.getLastVerdict();
    ASSERT_TRUE (verdict.has_value());
    EXPECT_TRUE (verdict->isAccepted()) << verdict->reason;
    EXPECT_EQ (rig.controller.getLastImage(), BuiltInFirmware::getImage());
    EXPECT_EQ (soak.slicesSince (start).size(), (size_t) numPackets);
    EXPECT_TRUE (soak.gapsTooShortSince (start).isEmpty()) << soak.gapsTooShortSince (start).joinIntoString (", ");
    EXPECT_EQ (count (rig.listener.events, "status 3"), 1);
    EXPECT_TRUE (rig.waitForReturnedVersion (BuiltInFirmware::version)) << rig.describe();
    EXPECT_EQ (rig.engine->getConfirmation(), ApplicationEngine::confirmed) << rig.describe();
}

TEST (Soak, AnUpdateStartedWhileThePortRefusesToOpenWaitsAndNeverCompletesForNothing)
{
    FaultSoak soak;
    auto& rig = soak.rig;

    rig.controller.powerOnInRecoveryMode();
    ASSERT_TRUE (soak.prepareUpdate());

    // Listed, but nothing can be opened: an earlier reopen failed the same way.
    rig.controller.setOpenRefused (true);
    rig.controller.unplug();
    runFor (MidiManager::presencePollIntervalMs + 10);
    rig.controller.powerOnInRecoveryMode();
    ASSERT_TRUE (soak.prepareUpdate());

    const auto start = now();
    ASSERT_TRUE (rig.engine->startUpdate());
    runFor (juce::roundToInt (soak.clock.packetIntervalMs() * 40));

    EXPECT_TRUE (soak.slicesSince (start).empty());
    EXPECT_FALSE (rig.listener.events.contains ("status 3")) << "nothing reached the controller: " << rig.describe();
    EXPECT_FALSE (rig.listener.events.contains ("error 0")) << "before the first packet the sender waits for the port";

    // Once it opens, the whole image goes, from its first packet.
    rig.controller.setOpenRefused (false);
    ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::updateComplete, soak.clock.updateTimeoutMs())) << rig.describe();
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.controller.getLastVerdict().has_value(); }, 2000))
        << "no image reached the loader: " << rig.describe();
    EXPECT_TRUE (rig.controller.getLastVerdict()->isAccepted()) << rig.controller.getLastVerdict()->reason;
    EXPECT_EQ (rig.controller.getLastImage(), BuiltInFirmware::getImage());
}
