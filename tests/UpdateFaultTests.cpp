// Faults during an update, in real time against the emulated controller. Each scenario stops
// as soon as its point is shown, a few seconds in.

#include "support/UpdateRig.h"

#include <gtest/gtest.h>

namespace
{
    double now() { return juce::Time::getMillisecondCounterHiRes(); }

    void runFor (int ms) { MessageLoop::runUntil ([] { return false; }, ms); }
}

TEST (UpdateFaults, AReplugAsTheTransferStartsLeavesNothingButSlicesInTheStream)
{
    UpdateRig rig;
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    ASSERT_TRUE (rig.engine->startUpdate());
    ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::sendingFirmware, 10000)) << rig.describe();
    const auto commandTime = rig.updateModeCommands().at (0).timeMs;

    // The cable moves before the first slice; the controller comes back in its loader.
    rig.controller.unplug();
    runFor (120);
    rig.controller.plugIn();
    ASSERT_EQ (rig.controller.getState(), EmulatedController::State::loader);

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.firmwareSlicesSince (commandTime).size() >= 8; }, 10000)) << rig.describe();

    int identityRequests = 0;

    for (const auto& r : rig.controller.getReceived())
        if (r.timeMs >= commandTime && UpdateRig::isIdentityRequest (r.message))
            ++identityRequests;

    EXPECT_EQ (identityRequests, 0) << "detection must stay out of the firmware stream";

    juce::Array<juce::uint8> stream;

    for (const auto& s : rig.firmwareSlicesSince (commandTime))
        stream.addArray (s.message.getRawData(), s.message.getRawDataSize());

    const auto image = BuiltInFirmware::getImage();
    EXPECT_EQ (stream, juce::Array<juce::uint8> (image.begin(), stream.size())) << "the slices are the image from its start";
    EXPECT_EQ (rig.engine->getUpdateStatus(), ApplicationEngine::sendingFirmware);
}

TEST (UpdateFaults, AfterAFailedEmergencyUpdateDetectionFindsTheControllerAgain)
{
    UpdateRig rig;
    rig.controller.powerOnInRecoveryMode();
    rig.engine->setEmergencyMode (true);
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.isHardwareDetected(); }));

    const auto start = now();
    ASSERT_TRUE (rig.engine->startUpdate());
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.firmwareSlicesSince (start).size() >= 3; }, 5000)) << rig.describe();

    rig.controller.unplug();
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.events.contains ("error 0"); }, 5000)) << rig.describe();
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return ! rig.listener.isHardwareDetected(); }, 1000)) << "the LED turns red";

    rig.controller.plugIn();
    EXPECT_TRUE (rig.waitForVersion (1.03)) << "detection asks the controller again and reads its version";
    EXPECT_TRUE (rig.listener.isHardwareDetected());
}
