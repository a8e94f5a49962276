// The quit guard while a transfer runs, with the whole program in front of the emulated
// controller on a shortened clock, judged by what the controller received.

#include "support/Display.h"
#include "support/MessageLoop.h"
#include "support/ProgramInFrontOfController.h"
#include "support/ShortenedClock.h"
#include "support/UpdateRig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
    constexpr double timeScale = 0.02;

    double now() { return juce::Time::getMillisecondCounterHiRes(); }

    /** A modal box that stays open for a while, the message loop running underneath as it does
        under a real one, and then gets the scripted answer.
    */
    struct ModalBoxes : public MessageBoxes
    {
        void ask (const Question&, std::function<void (Answer)> onAnswer) override
        {
            ++numAsked;
            MessageLoop::runUntil ([] { return false; }, openMs);

            // Answered as a packet tick falls due: the tick waits in the queue, ahead of
            // whatever the answer posts.
            juce::Thread::sleep (juce::roundToInt (FirmwareUpdate::defaultPacketIntervalMs * timeScale * 3));
            answeredAtMs = now();
            onAnswer (answer ? Answer::ok : Answer::cancel);
        }

        void showMessageBoxAsync (juce::MessageBoxIconType, const juce::String&, const juce::String&, const juce::String&) override {}

        void callWhenNoBoxIsOpen (std::function<void()> callback) override { callback(); }

        bool answer = false;
        int openMs = 0;
        int numAsked = 0;
        double answeredAtMs = 0.0;
    };

    /** The program, started, with an update under way and some slices delivered. */
    struct QuitDuringUpdate
    {
        bool startUpdateAndWaitForSlices (size_t numSlices)
        {
            controller.plugIn();
            program->initialise ({});
            program->getEngine().addListener (&listener);

            if (! MessageLoop::runUntil ([&] { return listener.hasReportedVersion (1.03); }))
                return false;

            startMs = now();
            return program->getEngine().startUpdate()
                && MessageLoop::runUntil ([&] { return slicesSince (startMs).size() >= numSlices; }, clock.updateTimeoutMs());
        }

        std::vector<VirtualMidiSystem::ReceivedMessage> slicesSince (double timeMs) const
        {
            std::vector<VirtualMidiSystem::ReceivedMessage> slices;

            for (const auto& r : controller.getReceived())
                if (r.timeMs >= timeMs && ! UpdateRig::isUpdateModeCommand (r.message))
                    slices.push_back (r);

            return slices;
        }

        ShortenedClock clock { timeScale };
        std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
        EmulatedController controller { system, clock.controllerOptions() };
        RecordingEngineListener listener; // outlives the engine, which the program releases
        std::unique_ptr<ModalBoxes> ownBoxes = std::make_unique<ModalBoxes>();
        ModalBoxes& boxes = *ownBoxes; // the program's from here on
        std::unique_ptr<ProgramInFrontOfController> program = std::make_unique<ProgramInFrontOfController> (system, std::move (ownBoxes), clock.scale);
        double startMs = 0.0;
    };
}

TEST (QuitDuringUpdate, CancelLeavesTheTransferToCompleteAsIfNothingWasAsked)
{
    if (! Display::isAvailable())
        GTEST_SKIP() << "the program's window needs a display";

    QuitDuringUpdate run;
    ASSERT_TRUE (run.startUpdateAndWaitForSlices (100));

    // The box stays open for 60 packets' time.
    run.boxes.openMs = juce::roundToInt (run.clock.packetIntervalMs() * 60);
    run.program->systemRequestedQuit();

    EXPECT_EQ (run.boxes.numAsked, 1);
    EXPECT_EQ (run.program->getEngine().getUpdateStatus(), ApplicationEngine::sendingFirmware);
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return run.program->getEngine().getUpdateStatus() == ApplicationEngine::updateComplete; },
                                        run.clock.updateTimeoutMs()));

    const auto slices = run.slicesSince (run.startMs);
    ASSERT_EQ (slices.size(), 574u);

    auto shortestGap = run.clock.packetIntervalMs();

    for (size_t i = 1; i < slices.size(); ++i)
        shortestGap = std::min (shortestGap, slices[i].timeMs - slices[i - 1].timeMs);

    EXPECT_GE (shortestGap, run.clock.packetIntervalMs() - FirmwareLoader::clockResolutionMs) << "the pace held under the box";

    const auto verdict = run.controller.getLastVerdict();
    ASSERT_TRUE (verdict.has_value());
    EXPECT_TRUE (verdict->isAccepted()) << verdict->reason;
    EXPECT_FALSE (run.listener.events.contains ("error 0"));

    run.program->shutdown();
    run.program = nullptr;
}

namespace
{
    /** Quits with OK in the middle of a transfer; returns what went wrong as an exit code. */
    int quitWithOkDuringTheTransfer()
    {
        QuitDuringUpdate run;

        if (! run.startUpdateAndWaitForSlices (100))
            return 2;

        auto& boxes = run.boxes;
        boxes.answer = true;
        boxes.openMs = 20;
        run.program->systemRequestedQuit();

        // The framework's loop goes on until it reaches the quit message, then the program ends.
        if (! MessageLoop::runUntilQuit (5000))
            return 3;

        // The boxes go with the program.
        const auto okAtMs = boxes.answeredAtMs;
        const auto numAsked = boxes.numAsked;

        run.program->shutdown();
        run.program = nullptr;

        const auto sentAfterOk = run.slicesSince (okAtMs).size();
        const auto leftOpen = run.controller.getNumOpenConnections();
        std::fprintf (stderr, "slices after OK: %zu, connections left open: %d\n", sentAfterOk, leftOpen);

        return numAsked == 1 && sentAfterOk == 0 && leftOpen == 0 ? 0 : 1;
    }

    /** Runs in a process of its own, since the program's quit ends that process's message loop
        for good. Everything is released and the framework shut down before the process exits,
        so that the sanitizers see a clean end.
    */
    [[noreturn]] void runQuitWithOkAndExit()
    {
        const auto result = quitWithOkDuringTheTransfer();
        juce::shutdownJuce_GUI();
        std::exit (result);
    }
}

TEST (QuitDuringUpdate, OkEndsTheProgramCleanlyAndNothingMoreReachesTheController)
{
    if (! Display::isAvailable())
        GTEST_SKIP() << "the program's window needs a display";

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (runQuitWithOkAndExit(), testing::ExitedWithCode (0), "slices after OK: 0, connections left open: 0");
}

namespace
{
    /** Asks to quit during a transfer, with the boxes on screen, and leaves the question open
        until the transfer ends; returns what went wrong as an exit code.
    */
    int quitAskedUntilTheTransferEnds()
    {
        ShortenedClock clock { timeScale };
        auto system = std::make_shared<VirtualMidiSystem>();
        EmulatedController controller { system, clock.controllerOptions() };
        auto ownBoxes = std::make_unique<OnScreenMessageBoxes>();
        auto& boxes = *ownBoxes;
        auto program = std::make_unique<ProgramInFrontOfController> (system, std::move (ownBoxes), clock.scale);

        controller.plugIn();
        program->initialise ({});

        if (! MessageLoop::runUntil ([&] { return program->getEngine().getFirmwareVersion() == 1.03; })
            || ! program->getEngine().startUpdate())
            return 2;

        program->systemRequestedQuit();
        const auto* question = boxes.getOpenBox();

        if (question == nullptr || question->getName() != "Halvorn Firmware Updater")
            return 3;

        // The question stays unanswered; the transfer ends under it.
        if (! MessageLoop::runUntil ([&] { return program->getEngine().getUpdateStatus() == ApplicationEngine::updateComplete
                                                  && boxes.getOpenBox() != question; },
                                     clock.updateTimeoutMs()))
            return 4;

        auto* result = boxes.getOpenBox();
        int numOnScreen = 0;

        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)) != nullptr)
                ++numOnScreen;

        std::fprintf (stderr, "box: %s, boxes on screen: %d\n", result != nullptr ? result->getName().toRawUTF8() : "none", numOnScreen);

        if (result == nullptr || result->getName() != "Firmware Update Complete" || numOnScreen != 1)
            return 5;

        // The program waits for the result to be read.
        if (! juce::MessageManager::getInstance()->runDispatchLoopUntil (200))
            return 6;

        // Answered from the keyboard, with no mouse movement after: the program then ends by itself.
        // Each box on screen is answered: on a machine slow enough to miss the controller's return,
        // "not confirmed" replaces the result, even between the key and its click, and the program
        // then waits for that one to be read too.
        juce::Component::SafePointer<juce::Component> answered;

        const auto answerWhatIsShown = [&]
        {
            auto* shown = static_cast<juce::Component*> (boxes.getOpenBox());

            if (shown != nullptr && shown != answered.getComponent())
            {
                answered = shown;
                shown->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            }
        };

        // Under Wine on a display without a window manager, the turn that closes a box can stall
        // for 10 s.
        if (! MessageLoop::runUntilQuit (30000, answerWhatIsShown))
            return 7;

        std::fprintf (stderr, "ended after the result was answered\n");
        program->shutdown();
        program = nullptr;
        return 0;
    }

    [[noreturn]] void runQuitAskedUntilTheTransferEndsAndExit()
    {
        const auto result = quitAskedUntilTheTransferEnds();
        juce::shutdownJuce_GUI();
        std::exit (result);
    }
}

TEST (QuitDuringUpdate, TheQuestionGivesWayToTheResultAndTheProgramEndsOnceThatIsAnswered)
{
    if (! Display::isAvailable())
        GTEST_SKIP() << "the program's window needs a display";

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (runQuitAskedUntilTheTransferEndsAndExit(), testing::ExitedWithCode (0),
                 "box: Firmware Update Complete, boxes on screen: 1\nended after the result was answered");
}
