// Whether a completed update took, judged by what the emulated controller did with the image:
// the window confirms the built-in version only when the controller came back with it after
// restarting, and warns otherwise once the wait is over. Updates run on a shortened clock; the
// wait's clock is the test's own, so its end comes when the test says.

#include "device/DetectDeviceInfo.h"
#include "engine/UpdateConfirmation.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/ShortenedClock.h"
#include "support/UpdateRig.h"
#include "ui/MainWindowComponent.h"

#include <gtest/gtest.h>

namespace
{
    constexpr double timeScale = 0.02;

    // The window's children that these tests read, by their place back to front.
    constexpr int updateButtonIndex = 3;
    constexpr int currentVersionLabelIndex = 7;
    constexpr int statusLabelIndex = 11;

    const juce::String emergencyAdvice ("To perform an emergency update:\n"
                                        "1. Power Halvorn while holding LOAD A + LOAD B + FWD\n"
                                        "2. Press the blinking CUE button on the right deck\n"
                                        "3. Press e in this window, then Update Firmware, and OK once FX1 is lit on the left deck");

    const juce::String mayBeBroken (" The firmware may not have been written whole, and your Halvorn may not work until it "
                                    "is updated again.\n\n");

    const juce::String warningStatus ("Status: Not Confirmed: the firmware may not have been written whole; try an emergency update");

    /** The window on the whole updater in front of an emulated controller, with its boxes
        answered by the test and the confirmation's wait on the test's clock.
    */
    struct WindowInFrontOfController
    {
        explicit WindowInFrontOfController (EmulatedController::Options options)
            : rig (std::move (options), timeScale, waitClock)
        {
            boxes.answer = true;
        }

        ~WindowInFrontOfController()
        {
            component = nullptr;
        }

        juce::String text (int index) const
        {
            return dynamic_cast<juce::Label*> (component->getChildComponent (index))->getText();
        }

        int identityRequestsSince (double timeMs) const
        {
            int count = 0;

            for (const auto& r : rig.controller.getReceived())
                if (r.timeMs >= timeMs && UpdateRig::isIdentityRequest (r.message))
                    ++count;

            return count;
        }

        /** The wait's clock reaches this time, and the wait looks at it at once. */
        void setWaitClock (double timeMs)
        {
            waitClock.nowMs = timeMs;
            rig.engine->getUpdateConfirmation().timerCallback();
            MessageLoop::dispatchPending();
        }

        /** Stands still but when the test moves it. */
        struct WaitClock : public Clock
        {
            double now() override { return nowMs; }
            double nowMs = 0.0;
        };

        WaitClock waitClock; // outlives the engine, which measures its wait on it
        UpdateRig rig;
        ScriptedMessageBoxes boxes;
        MainWindowComponent::Ptr component = new MainWindowComponent (rig.engine, boxes);
        double completionTimeMs = 0.0;
    };

    using Step = std::function<void (WindowInFrontOfController&)>;
    using Condition = std::function<bool (WindowInFrontOfController&)>;
}

TEST (UpdateConfirmation, TheWindowConfirmsOnlyAControllerThatCameBackWithTheBuiltInVersion)
{
    const Step nothing = [] (WindowInFrontOfController&) {};
    const Step pressCue = [] (WindowInFrontOfController& w) { w.rig.controller.pressCueButton(); };

    // The controller, or its absence, has been seen since the completion: detection asked the
    // listed loader several times, or found the port gone.
    const Condition loaderAskedThrice = [] (WindowInFrontOfController& w) { return w.identityRequestsSince (w.completionTimeMs) >= 3; };
    const Condition seenGone = [] (WindowInFrontOfController& w) { return ! w.rig.listener.isHardwareDetected(); };
    const Condition atOnce = [] (WindowInFrontOfController&) { return true; };

    struct Case
    {
        const char* name;
        bool emergency;
        bool dropBytes;
        std::function<void (EmulatedController::Options&)> adjust;
        Step afterCompletionBox;
        Condition settled; // for a warning: the controller has had its chance before the wait ends
        int expected;
        int expectedWaitMs;
        bool expectImageTaken;
        juce::String expectedStatus;
        juce::String expectedVersionLine;
        juce::String expectedWarning; // empty: no warning box
    };

    const auto normalWait = UpdateConfirmation::leastReturnWaitMs; // 20 s on the controller's own clock, shortened
    const auto emergencyWait = UpdateConfirmation::emergencyReturnWaitMs;
    const auto confirmedStatus = "Status: Update Complete: the controller reports Halvorn Control: 1.05";
    const juce::String cue (" If the CUE button on the right deck blinks, press it: your Halvorn may be waiting for it, and is "
                            "confirmed once it comes back.");
    const auto notBackIn5s = "Your Halvorn did not come back reporting Halvorn Control: 1.05 within 5 seconds." + cue + mayBeBroken + emergencyAdvice;
    const auto notBackIn2m = "Your Halvorn did not come back reporting Halvorn Control: 1.05 within 2 minutes." + cue + mayBeBroken + emergencyAdvice;

    const Case cases[] = {
        { "normal, whole image", false, false, {}, nothing, {},
          ApplicationEngine::confirmed, normalWait, true, confirmedStatus, "Halvorn Control: 1.05", {} },

        { "normal, bytes lost on the way in", false, true, {}, nothing, loaderAskedThrice,
          ApplicationEngine::didNotReturn, normalWait, false, warningStatus, "Halvorn Control: ", notBackIn5s },

        { "normal, whole image, the controller does not come back", false, false,
          [] (EmulatedController::Options& o) { o.restartMs = 3600000.0; }, nothing, seenGone,
          ApplicationEngine::didNotReturn, normalWait, true, warningStatus, "Halvorn Control: ", notBackIn5s },

        { "normal, comes back with another version", false, false,
          [] (EmulatedController::Options& o) { o.nextVersion = { 1, 0, 4 }; }, nothing, {},
          ApplicationEngine::returnedWithOtherVersion, normalWait, true, warningStatus, "Halvorn Control: 1.04",
          "Your Halvorn came back reporting Halvorn Control: 1.04 instead of 1.05." + mayBeBroken + emergencyAdvice },

        // Its bytes read "1.050", which as a number is the built-in 1.05: the label shows the
        // number, the warning the bytes' text.
        { "normal, comes back with a version whose number is the built-in one's", false, false,
          [] (EmulatedController::Options& o) { o.nextVersion = { 1, 0, 50 }; }, nothing, {},
          ApplicationEngine::returnedWithOtherVersion, normalWait, true, warningStatus, "Halvorn Control: 1.05",
          "Your Halvorn came back reporting Halvorn Control: 1.050 instead of 1.05." + mayBeBroken + emergencyAdvice },

        { "emergency, whole image, CUE pressed", true, false, {}, pressCue, {},
          ApplicationEngine::confirmed, emergencyWait, true, confirmedStatus, "Halvorn Control: 1.05", {} },

        { "emergency, bytes lost on the way in, CUE pressed", true, true, {}, pressCue, atOnce,
          ApplicationEngine::didNotReturn, emergencyWait, false, warningStatus, "Halvorn Control: ", notBackIn2m },

        { "emergency, whole image, CUE never pressed", true, false, {}, nothing, atOnce,
          ApplicationEngine::didNotReturn, emergencyWait, true, warningStatus, "Halvorn Control: ", notBackIn2m },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ShortenedClock clock (timeScale);
        auto options = clock.controllerOptions();

        if (c.adjust)
            c.adjust (options);

        WindowInFrontOfController w (options);
        auto& controller = w.rig.controller;

        if (c.emergency)
        {
            controller.powerOnInRecoveryMode();
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return w.rig.listener.isHardwareDetected(); }));
            ASSERT_TRUE (w.component->keyPressed (juce::KeyPress ('e', {}, 'e'), w.component.get()));
        }
        else
        {
            controller.plugIn();
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return w.text (currentVersionLabelIndex) == "Halvorn Control: 1.03"; }));
        }

        controller.setDropsBytesDuringNextUpdate (c.dropBytes);
        dynamic_cast<juce::Button*> (w.component->getChildComponent (updateButtonIndex))->triggerClick();

        ASSERT_TRUE (w.rig.waitForStatus (ApplicationEngine::updateComplete, clock.updateTimeoutMs())) << w.rig.describe();
        w.completionTimeMs = juce::Time::getMillisecondCounterHiRes();
        MessageLoop::dispatchPending();

        // What the controller made of the image.
        const auto verdict = controller.getLastVerdict();
        ASSERT_TRUE (verdict.has_value()) << w.rig.describe();
        EXPECT_EQ (verdict->isAccepted(), c.expectImageTaken) << verdict->reason;
        EXPECT_FALSE (controller.dropsBytesDuringNextUpdate()) << "the loss is spent on this update";

        // The completion box first, as ever; then the watch for the controller's return.
        EXPECT_EQ (w.boxes.titles().joinIntoString ("|"), c.emergency ? "Halvorn Emergency Update|Firmware Update Complete"
                                                                       : "Firmware Update Complete");
        EXPECT_EQ (w.rig.engine->getConfirmation(), ApplicationEngine::awaitingReturn);
        EXPECT_EQ (w.text (statusLabelIndex), "Status: Update Complete: waiting for Halvorn to restart");

        c.afterCompletionBox (w);
        auto& watch = w.rig.engine->getUpdateConfirmation();
        EXPECT_EQ (watch.getWaitMs(), c.expectedWaitMs);

        if (c.settled)
        {
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return c.settled (w); }, w.rig.returnTimeoutMs())) << w.rig.describe();
            EXPECT_EQ (w.rig.engine->getConfirmation(), ApplicationEngine::awaitingReturn) << "nothing is decided before the wait ends";

            w.setWaitClock (c.expectedWaitMs - 1.0);
            EXPECT_EQ (w.rig.engine->getConfirmation(), ApplicationEngine::awaitingReturn) << "a millisecond before the wait ends";

            w.setWaitClock (c.expectedWaitMs);
        }
        else
        {
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return w.rig.engine->getConfirmation() != ApplicationEngine::awaitingReturn; },
                                                w.rig.returnTimeoutMs()))
                << w.rig.describe();
        }

        MessageLoop::dispatchPending();
        EXPECT_EQ (w.rig.engine->getConfirmation(), c.expected);
        EXPECT_EQ (w.rig.listener.confirmations, juce::Array<int> (ApplicationEngine::awaitingReturn, c.expected));

        EXPECT_EQ (w.text (statusLabelIndex), c.expectedStatus);
        EXPECT_TRUE (MessageLoop::runUntil ([&] { return w.text (currentVersionLabelIndex) == c.expectedVersionLine; }, 2000))
            << w.text (currentVersionLabelIndex);

        if (c.expectedWarning.isEmpty())
        {
            EXPECT_NE (w.boxes.shown.back().title, "Firmware Not Confirmed");
        }
        else
        {
            const auto& box = w.boxes.shown.back();
            EXPECT_EQ (box.title, "Firmware Not Confirmed");
            EXPECT_EQ (box.icon, juce::MessageBoxIconType::WarningIcon);
            EXPECT_EQ (box.message, c.expectedWarning);
            EXPECT_EQ (box.buttons, juce::StringArray ("OK"));
        }

        EXPECT_EQ (w.boxes.shown.size(), (c.emergency ? 2u : 1u) + (c.expectedWarning.isEmpty() ? 0u : 1u)) << "one box for the outcome, once";
    }
}

// The restart is seen as soon as either port goes; detection forgets the version only when the
// output goes, which the system may list a poll later. A version read before the restart must
// not decide in between, even when it is the built-in one.
TEST (UpdateConfirmation, AVersionReadBeforeTheRestartDoesNotCountWhenTheInputGoesFirst)
{
    const juce::String portName ("Tarvik Halvorn MIDI");
    auto system = std::make_shared<VirtualMidiSystem>();
    const MidiManager::Ptr manager = new MidiManager (system, MidiManager::Polling::byHand);

    // A controller of the test's own, which answers every identity request with replyVersion.
    EmulatedController::Version replyVersion { 1, 0, 3 };
    const auto input = system->addInput (portName);
    const auto output = system->addOutput (portName, [&] (const juce::MidiMessage& m, double)
                                           {
                                               if (UpdateRig::isIdentityRequest (m))
                                                   system->sendFromDevice (input, juce::MidiMessage (EmulatedController::createIdentityReply (replyVersion).getRawDataPointer(), 37, 0.0));
                                           });

    struct StillClock : public Clock
    {
        double now() override { return 0.0; }
    } clock;

    ApplicationEngine::State state;
    ApplicationEngine::Updater updater { state };
    ApplicationEngine::DetectDeviceInfo detection (manager, updater, state);
    UpdateConfirmation confirmation (manager, updater, state, clock, [] { return 1; });

    const auto readVersion = [&] (double expected)
    {
        detection.timerCallback();
        return MessageLoop::runUntil ([&] { return state.firmwareVersion == expected; });
    };

    ASSERT_TRUE (readVersion (1.03));

    detection.pauseForUpdate();
    confirmation.runStarted (portName, false);
    confirmation.sliceSent();
    detection.resumeAfterUpdate();
    confirmation.runCompleted();

    // Before it restarts, the controller still answers, here with the built-in version.
    replyVersion = { 1, 0, 5 };
    ASSERT_TRUE (readVersion (1.05));

    system->unplug (input);
    manager->timerCallback();
    MessageLoop::dispatchPending();
    confirmation.timerCallback();
    EXPECT_EQ (state.confirmation, ApplicationEngine::awaitingReturn) << "decided by a version read before the restart";

    system->unplug (output);
    manager->timerCallback();
    MessageLoop::dispatchPending();
    confirmation.timerCallback();
    EXPECT_EQ (state.confirmation, ApplicationEngine::awaitingReturn);

    // Back, with what the image made of it.
    replyVersion = { 1, 0, 4 };
    system->plug (input);
    system->plug (output);
    ASSERT_TRUE (readVersion (1.04));
    confirmation.timerCallback();
    EXPECT_EQ (state.confirmation, ApplicationEngine::returnedWithOtherVersion);
    EXPECT_EQ (confirmation.getReturnedVersion(), FirmwareVersion (1, 0, 4));
}

// Detection asks every port of the controller's name and takes the first answer: with a second
// controller listed when the version comes, it may be the other one's, and confirms nothing.
TEST (UpdateConfirmation, AVersionReadWhileTwoControllersAreListedConfirmsNothing)
{
    for (const auto listed : { 1, 2 })
    {
        SCOPED_TRACE (juce::String (listed) + " controller ports listed");
        auto system = std::make_shared<VirtualMidiSystem>();
        const auto input = system->addInput (productPortName);
        MidiManager::Ptr manager = new MidiManager (system, MidiManager::Polling::byHand);
        ApplicationEngine::State state;
        ApplicationEngine::Updater updater { state };
        UpdateConfirmation confirmation (manager, updater, state, Clock::getSystemClock(), [listed] { return listed; });

        manager->openInputDevice (productPortName);
        confirmation.runStarted (productPortName, false);
        confirmation.runCompleted();

        // The controller restarts, and a controller answers with the built-in version.
        system->unplug (input);
        manager->timerCallback();
        MessageLoop::dispatchPending();
        state.firmwareVersionBytes = BuiltInFirmware::versionBytes;
        state.firmwareVersion = 1.05;
        ++state.numVersionsRead;
        confirmation.timerCallback();

        EXPECT_EQ (state.confirmation, listed == 1 ? ApplicationEngine::confirmed : ApplicationEngine::severalReturned);
    }
}
