// Whole updates in real time against the emulated controller: each takes about two and a half
// minutes, as the transfer does on the hardware.

#include "support/UpdateRig.h"

#include <gtest/gtest.h>

namespace
{
    // Slices are appended in the order the emulated controller received them, so comparing the
    // result with the image checks order as well as content.
    juce::Array<juce::uint8> join (const std::vector<VirtualMidiSystem::ReceivedMessage>& slices)
    {
        juce::Array<juce::uint8> bytes;

        for (const auto& s : slices)
            bytes.addArray (s.message.getRawData(), s.message.getRawDataSize());

        return bytes;
    }
}

TEST (EndToEnd, NormalUpdateDeliversTheImageAndTheControllerComesBackWithTheNewVersion)
{
    // The old version, 1.03, is read before the update starts, so the new version seen at the end
    // can only come from the restart.
    UpdateRig rig;
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    ASSERT_TRUE (rig.engine->startUpdate());
    ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::updateComplete, UpdateRig::updateTimeoutMs)) << rig.describe();

    // Exactly one command is expected, and its receive time is the origin for the checks on the
    // wait and on stray traffic below.
    const auto commands = rig.updateModeCommands();
    ASSERT_EQ (commands.size(), 1u);

    const auto slices = rig.firmwareSlicesSince (commands[0].timeMs);
    // 573 slices of 256 bytes and a last one of 89 make the 146777-byte image. This has to be an
    // ASSERT, because front() and back() below need a slice to exist.
    ASSERT_EQ (slices.size(), 574u);
    EXPECT_GE (slices.front().timeMs - commands[0].timeMs, 5000.0) << "the controller gets its full wait";
    EXPECT_EQ (join (slices), BuiltInFirmware::getImage());
    // Both ends of the span are counted: the command opens it and the last slice closes it, hence
    // 1 + 574.
    EXPECT_EQ (rig.messagesBetween (commands[0].timeMs, slices.back().timeMs), 1u + 574u) << "nothing but the command and the slices";

    const auto verdict = rig.controller.getLastVerdict();
    ASSERT_TRUE (verdict.has_value());
    EXPECT_TRUE (verdict->isAccepted()) << verdict->reason;
    EXPECT_EQ (rig.controller.getLastImage(), BuiltInFirmware::getImage());

    EXPECT_TRUE (rig.listener.events.contains ("status 2"));
    EXPECT_TRUE (rig.listener.events.contains ("progress 1"));

    // The controller restarts: detection notices it leave, then reads its new version.
    EXPECT_TRUE (rig.waitForReturnedVersion (BuiltInFirmware::version)) << rig.describe();
    EXPECT_EQ (rig.engine->getConfirmation(), ApplicationEngine::confirmed) << rig.describe();
    EXPECT_TRUE (rig.listener.isHardwareDetected());
}

// No update mode command is sent here, so the run is timed from a clock reading taken just before
// startUpdate(). The image is accepted first, and the new version only shows once the button is
// pressed.
TEST (EndToEnd, EmergencyUpdateFromRecoveryModeWaitsForTheCueButton)
{
    UpdateRig rig;
    rig.controller.powerOnInRecoveryMode();
    rig.engine->setEmergencyMode (true);
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.isHardwareDetected(); }));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (rig.engine->startUpdate());
    ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::updateComplete, UpdateRig::updateTimeoutMs)) << rig.describe();

    EXPECT_TRUE (rig.updateModeCommands().empty());
    EXPECT_FALSE (rig.listener.events.contains ("status 2")) << "an emergency run never reports Started";

    const auto slices = rig.firmwareSlicesSince (start);
    ASSERT_EQ (slices.size(), 574u);
    EXPECT_EQ (join (slices), BuiltInFirmware::getImage());
    EXPECT_EQ (rig.messagesBetween (slices.front().timeMs, slices.back().timeMs), 574u) << "nothing but the slices";

    // Before the first slice, only the identity requests that found the controller silent, as
    // in its recovery mode.
    for (const auto& r : rig.controller.getReceived())
    {
        // The span takes in the start and stops short of the first slice, so a slice can't be
        // mistaken for an identity request.
        if (r.timeMs >= start && r.timeMs < slices.front().timeMs)
        {
            EXPECT_TRUE (UpdateRig::isIdentityRequest (r.message));
        }
    }
    ASSERT_TRUE (rig.controller.getLastVerdict().has_value());
    EXPECT_TRUE (rig.controller.getLastVerdict()->isAccepted()) << rig.controller.getLastVerdict()->reason;
    EXPECT_TRUE (rig.controller.isWaitingForCueButton());

    rig.controller.pressCueButton();
    EXPECT_TRUE (rig.waitForReturnedVersion (BuiltInFirmware::version)) << rig.describe();
    EXPECT_EQ (rig.engine->getConfirmation(), ApplicationEngine::confirmed) << rig.describe();
}

TEST (EndToEnd, UnplugDuringTheTransferEndsInOneErrorAndASecondUpdateCompletes)
{
    UpdateRig rig;
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    ASSERT_TRUE (rig.engine->startUpdate());
    // There is no wait before at (0), which throws on an empty list: the command must have arrived
    // by the time startUpdate() returns.
    const auto commandTime = rig.updateModeCommands().at (0).timeMs;
    // Ten slices of 574 leave the transfer well short of its end. After a wait of five seconds,
    // nine gaps of 259 ms bring the tenth at about 7.3 seconds, well inside the 30.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.firmwareSlicesSince (commandTime).size() >= 10; }, 30000));
    rig.controller.unplug();

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.events.contains ("error 0"); }, 5000));
    // The condition is never true, so the message loop runs for the full second and a repeated
    // error would have time to arrive before the count.
    MessageLoop::runUntil ([] { return false; }, 1000);

    EXPECT_EQ (std::count (rig.listener.events.begin(), rig.listener.events.end(), juce::String ("error 0")), 1) << "the error comes once";
    EXPECT_EQ (rig.engine->getUpdateStatus(), ApplicationEngine::idle);
    // Either no verdict at all or a refusal will do; only an accepted image fails.
    EXPECT_FALSE (rig.controller.getLastVerdict().has_value() && rig.controller.getLastVerdict()->isAccepted());

    // Plugged back, it sits in its loader with the firmware half written; the user tries again.
    rig.controller.plugIn();
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.isHardwareDetected(); }));
    // Cleared after detection and before the second start, so the check for "error 0" further down
    // sees the second run alone.
    rig.listener.events.clear();

    // Slices of the broken first attempt are still in the rig's record; this time keeps them out
    // of the second run's count.
    const auto secondStart = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (rig.engine->startUpdate());
    ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::updateComplete, UpdateRig::updateTimeoutMs)) << rig.describe();
    ASSERT_TRUE (rig.controller.getLastVerdict().has_value());
    EXPECT_TRUE (rig.controller.getLastVerdict()->isAccepted()) << rig.controller.getLastVerdict()->reason;
    EXPECT_EQ (rig.controller.getLastImage(), BuiltInFirmware::getImage());
    EXPECT_FALSE (rig.listener.events.contains ("error 0"));

    const auto slices = rig.firmwareSlicesSince (secondStart);
    ASSERT_FALSE (slices.empty());
    // The extra one is the update mode command, which this run sends again.
    EXPECT_EQ (rig.messagesBetween (secondStart, slices.back().timeMs), slices.size() + 1) << "nothing but the command and the slices";
    EXPECT_TRUE (rig.waitForReturnedVersion (BuiltInFirmware::version)) << rig.describe();
    EXPECT_EQ (rig.engine->getConfirmation(), ApplicationEngine::confirmed) << rig.describe();
}
