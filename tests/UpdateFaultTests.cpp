// Faults during an update, in real time against the emulated controller. Each scenario stops
// as soon as its point is shown, a few seconds in.

#include "support/ShortenedClock.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/UpdateRig.h"
#include "ui/MainWindowComponent.h"

#include <gtest/gtest.h>

namespace
{
    // The rig stamps the messages the controller receives on this same clock, so a time taken here
    // can be used to pick out what arrived after it.
    double now() { return juce::Time::getMillisecondCounterHiRes(); }

    // The condition is never true, so this always lasts until the timeout, and the message loop
    // keeps delivering timers and callbacks meanwhile. The result is dropped because running out
    // of time is the expected end.
    void runFor (int ms) { MessageLoop::runUntil ([] { return false; }, ms); }

    /** The window's status line: its one label that begins so during a run. */
    juce::String statusLine (const juce::Component& component)
    {
        // Children are searched in order and the first match wins; the version label is passed
        // over because its text begins with "Halvorn Control: ".
        for (auto* child : component.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText().startsWith ("Status: "))
                return label->getText();

        // With no such label the caller gets an empty string, which equals none of the expected
        // lines, so a comparison fails instead of crashing.
        return {};
    }
}

TEST (UpdateFaults, AReplugAsTheTransferStartsLeavesNothingButSlicesInTheStream)
{
    // No shortened clock here: the run keeps its real pace, so the timeouts below have to cover
    // the real start delay.
    UpdateRig rig;
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    ASSERT_TRUE (rig.engine->startUpdate());
    ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::sendingFirmware, 10000)) << rig.describe();
    // Everything below is filtered from this time, because detection rightly sent identity
    // requests before the command in order to read version 1.03.
    const auto commandTime = rig.updateModeCommands().at (0).timeMs;

    // The cable moves before the first slice; the controller comes back in its loader.
    rig.controller.unplug();
    runFor (120);
    rig.controller.plugIn();
    // Coming back in the loader, not running, shows that the command had taken effect before the
    // cable was pulled.
    ASSERT_EQ (rig.controller.getState(), EmulatedController::State::loader);

    // Slice k is due 5000 + 259 (k + 1) ms after the command, so the eighth is due at 5000 + 259 *
    // 8 = 7072 ms, inside the 10 second limit.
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
    // Only the start of the image has arrived, so it is compared with a prefix of the same length.
    // A slice lost in the replug would shift all the bytes after it and show up here.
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
    // The limit equals the 5000 ms start delay of a normal update, so three slices can arrive in
    // time only if an emergency run begins without that delay.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.firmwareSlicesSince (start).size() >= 3; }, 5000)) << rig.describe();

    rig.controller.unplug();
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.events.contains ("error 0"); }, 5000)) << rig.describe();
    EXPECT_TRUE (MessageLoop::runUntil ([&] { return ! rig.listener.isHardwareDetected(); }, 1000)) << "the LED turns red";

    rig.controller.plugIn();
    EXPECT_TRUE (rig.waitForVersion (1.03)) << "detection asks the controller again and reads its version";
    EXPECT_TRUE (rig.listener.isHardwareDetected());
}

TEST (UpdateFaults, AnUpdateModeCommandThatCannotBeSentFailsAtOnceAndNothingFollows)
{
    // At a scale of 0.1 the 5000 ms start delay becomes 500 ms. The controller's options and the
    // engine's scale must come from the same clock, or the two sides would disagree about the
    // pace.
    const ShortenedClock clock (0.1);
    UpdateRig rig (clock.controllerOptions(), clock.scale);
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    // Another program takes the controller's ports while it is replugged: they are listed again
    // but cannot be opened.
    rig.controller.setOpenRefused (true);
    // The replug makes the updater open the ports anew and so meet the refusal. The loss must be
    // seen before plugging in again; otherwise the next wait could pass at once on the detection
    // from before.
    rig.controller.unplug();
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! rig.listener.isHardwareDetected(); }, 5000));
    rig.controller.plugIn();
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.isHardwareDetected(); }, 5000));

    const auto start = now();
    // The return value is left unchecked, unlike in the other tests: the outcome is read from the
    // error event.
    rig.engine->startUpdate();
    // Nothing reached the controller: the error says so, and claims no harm.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.events.contains ("error " + juce::String (ApplicationEngine::offlineBeforeSending)); }, 2000))
        << rig.describe();
    EXPECT_FALSE (rig.listener.events.contains ("error " + juce::String (ApplicationEngine::deviceOffline)));
    EXPECT_EQ (rig.engine->getUpdateStatus(), ApplicationEngine::idle);

    // The other program lets go; well past the controller's wait, nothing of the run follows.
    rig.controller.setOpenRefused (false);
    // This covers the shortened start delay, 5000 * 0.1 = 500 ms, plus twenty slice intervals, so
    // a run that had wrongly stayed alive would have sent slices by the end of it.
    runFor (juce::roundToInt (FirmwareSysexSender::startDelayMs * clock.scale + 20 * clock.packetIntervalMs()));

    EXPECT_TRUE (rig.updateModeCommands().empty());
    EXPECT_TRUE (rig.firmwareSlicesSince (start).empty()) << rig.describe();
    EXPECT_EQ (rig.controller.getState(), EmulatedController::State::running);
    EXPECT_TRUE (rig.controller.isFirmwareIntact());
}

TEST (UpdateFaults, ASliceTheSystemDidNotTakeFailsTheRunWithoutARetry)
{
    const ShortenedClock clock (0.1);
    UpdateRig rig (clock.controllerOptions(), clock.scale);
    rig.controller.powerOnInRecoveryMode();
    rig.engine->setEmergencyMode (true);
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.isHardwareDetected(); }));

    const auto start = now();
    ASSERT_TRUE (rig.engine->startUpdate());
    // Some slices must get through first, so that the refusal strikes in the middle of a transfer
    // and not at its start.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.firmwareSlicesSince (start).size() >= 5; }, 5000)) << rig.describe();

    rig.controller.setSendRefused (true);
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.events.contains ("error 0"); }, 2000)) << rig.describe();
    // Counted only after the error was reported, so slices accepted before the refusal are part of
    // the baseline.
    const auto taken = rig.firmwareSlicesSince (start).size();

    rig.controller.setSendRefused (false);
    // Sending works again for twenty intervals, long enough for a retry or a continued run to
    // raise the count.
    runFor (juce::roundToInt (20 * clock.packetIntervalMs()));

    EXPECT_EQ (rig.firmwareSlicesSince (start).size(), taken) << "the refused slice is not sent again, nor any after it";
    EXPECT_EQ (rig.engine->getUpdateStatus(), ApplicationEngine::idle);
    EXPECT_FALSE (rig.controller.getLastVerdict().has_value()) << "the loader never got an image to check";
}

// A run that waits for the controller's port before the first slice says on the status line
// what it waits for, and why, within a few seconds; it starts as soon as the port opens.
TEST (UpdateFaults, AWaitForThePortBeforeTheFirstSliceSaysWhatItWaitsFor)
{
    using Step = std::function<void (EmulatedController&)>;

    const struct
    {
        const char* description;
        bool emergency;
        // The fault is applied right after the update starts, and mend must undo exactly that
        // fault: reopen the port, plug the cable back in, or power on again in recovery mode.
        Step fault, mend;
        juce::String waitingLine, runningLine;
    } cases[] {
        { "back in its loader, but another program holds its port", false,
          [] (EmulatedController& c) { c.setOpenRefused (true); }, [] (EmulatedController& c) { c.setOpenRefused (false); },
          "Status: Waiting: close other programs that use the controller", "Status: Sending App Firmware" },
        { "not back after the update-mode command", false,
          [] (EmulatedController& c) { c.unplug(); }, [] (EmulatedController& c) { c.plugIn(); },
          "Status: Waiting for the controller to come back", "Status: Sending App Firmware" },
        { "in recovery mode, switched off as the update starts", true,
          [] (EmulatedController& c) { c.unplug(); }, [] (EmulatedController& c) { c.powerOnInRecoveryMode(); },
          "Status: Waiting for the controller in recovery mode", "Status: Erasing Current Firmware" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        const ShortenedClock clock (0.1);
        UpdateRig rig (clock.controllerOptions(), clock.scale);
        ScriptedMessageBoxes boxes;
        // Declared after the rig and the boxes, so it is destroyed before them; it holds
        // references to both.
        const MainWindowComponent::Ptr component = new MainWindowComponent (rig.engine, boxes);

        if (c.emergency)
        {
            rig.controller.powerOnInRecoveryMode();
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.isHardwareDetected(); }));
            // Emergency mode is entered through the window's key here, not by calling the engine,
            // so the window whose status line is read takes part in the switch.
            component->keyPressed (juce::KeyPress ('e', {}, 'e'), component.get());
        }
        else
        {
            rig.controller.plugIn();
            ASSERT_TRUE (rig.waitForVersion (1.03));
        }

        const auto start = now();
        ASSERT_TRUE (rig.engine->startUpdate());
        // The message loop does not run between the start and the fault, so nothing that waits for
        // the loop can get in before the fault is in place.
        c.fault (rig.controller);

        EXPECT_TRUE (MessageLoop::runUntil ([&] { return statusLine (*component) == c.waitingLine; }, 3000))
            << statusLine (*component) << "\n" << rig.describe();
        EXPECT_TRUE (rig.firmwareSlicesSince (start).empty());

        // Away as long as a real controller would be, so that the port manager has seen it go.
        runFor (juce::roundToInt (ShortenedClock::minimumAbsenceMs));
        c.mend (rig.controller);
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.firmwareSlicesSince (start).size() >= 5; }, 5000)) << rig.describe();
        EXPECT_TRUE (MessageLoop::runUntil ([&] { return statusLine (*component) == c.runningLine; }, 1000)) << statusLine (*component);

        juce::Array<juce::uint8> stream;

        // Collected from the start of the run, not from the mend, so a slice sent into the wait
        // would also be part of the comparison.
        for (const auto& s : rig.firmwareSlicesSince (start))
            stream.addArray (s.message.getRawData(), s.message.getRawDataSize());

        const auto image = BuiltInFirmware::getImage();
        EXPECT_EQ (stream, juce::Array<juce::uint8> (image.begin(), stream.size())) << "the slices are the image from its start";
    }
}
