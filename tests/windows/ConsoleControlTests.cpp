// Ctrl+C, Ctrl+Break and closing the console that the program shares with the command prompt
// that started it ask the program to quit as its close button does, on Windows. The system calls
// the console's control handler on a thread that it starts for each event: so does the test. The
// program runs in front of the emulated controller on a shortened clock, and an update is judged
// by the slices that reach the controller.

#include "app/HalvornFirmwareUpdaterApplication.h"
#include "support/Display.h"
#include "support/ShortenedClock.h"
#include "support/UpdateRig.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

// The program's handler, as the system is given it.
BOOL WINAPI halvornHandleConsoleControl (DWORD event);

namespace
{
    const struct
    {
        DWORD event;
        const char* name;
    } consoleEvents[] { { CTRL_C_EVENT, "Ctrl+C" }, { CTRL_BREAK_EVENT, "Ctrl+Break" }, { CTRL_CLOSE_EVENT, "closing the console" } };

    /** As the system raises it: the handler on a new thread, which for a closing console is
        never given back before the process ends.
    */
    void raise (DWORD event)
    {
        const auto thread = CreateThread (nullptr, 0,
                                          [] (void* e) -> DWORD { return (DWORD) halvornHandleConsoleControl ((DWORD) (std::uintptr_t) e); },
                                          (void*) (std::uintptr_t) event, 0, nullptr);
        ASSERT_NE (thread, nullptr);
        CloseHandle (thread);
    }

    /** The guard's box: open for a while, the message loop running under it as under a real one,
        then Cancel. Counts what reached the controller while it was open.
    */
    struct CancellingBoxes : public MessageBoxes
    {
        void ask (const Question&, std::function<void (Answer)> onAnswer) override
        {
            ++numAsked;
            const auto before = countSlices();
            MessageLoop::runUntil ([] { return false; }, openMs);
            slicesWhileOpen = countSlices() - before;
            onAnswer (Answer::cancel);
        }

        void showMessageBoxAsync (juce::MessageBoxIconType, const juce::String&, const juce::String&, const juce::String&) override {}

        void callWhenNoBoxIsOpen (std::function<void()> callback) override { callback(); }

        std::function<size_t()> countSlices = [] { return size_t {}; };
        int openMs = 0;
        int numAsked = 0;
        size_t slicesWhileOpen = 0;
    };

    struct Program : public HalvornFirmwareUpdaterApplication
    {
        Program (std::shared_ptr<VirtualMidiSystem> s, std::unique_ptr<CancellingBoxes> boxesToUse, double scale)
            : HalvornFirmwareUpdaterApplication (std::move (boxesToUse)), system (std::move (s)), timeScale (scale)
        {
        }

        std::shared_ptr<MidiSystem> createMidiSystem() override { return system; }
        double getTransferTimeScale() override { return timeScale; }

        // Outside an update the guard quits, which would end this process's message loop for
        // good: there the request is counted and goes no further (QuitGuard's tests cover it).
        void systemRequestedQuit() override
        {
            ++numRequests;
            allOnMessageThread = allOnMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            const auto status = getEngine()->getUpdateStatus();

            if (status == ApplicationEngine::erasingFirmware || status == ApplicationEngine::sendingFirmware)
                HalvornFirmwareUpdaterApplication::systemRequestedQuit();
        }

        ApplicationEngine& engine() const { return *getEngine(); }

        std::shared_ptr<VirtualMidiSystem> system;
        const double timeScale;
        int numRequests = 0;
        bool allOnMessageThread = true;
    };

    struct ProgramInFrontOfController
    {
        ProgramInFrontOfController()
        {
            boxes.countSlices = [this] { return slices().size(); };
            controller.plugIn();
            program->initialise ({});
            program->engine().addListener (&listener);
        }

        ~ProgramInFrontOfController()
        {
            program->shutdown();
            program = nullptr;
        }

        std::vector<VirtualMidiSystem::ReceivedMessage> slices() const
        {
            std::vector<VirtualMidiSystem::ReceivedMessage> result;

            for (const auto& r : controller.getReceived())
                if (! UpdateRig::isUpdateModeCommand (r.message) && ! UpdateRig::isIdentityRequest (r.message))
                    result.push_back (r);

            return result;
        }

        ShortenedClock clock { 0.02 };
        std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
        EmulatedController controller { system, clock.controllerOptions() };
        RecordingEngineListener listener; // outlives the engine, which the program releases
        std::unique_ptr<CancellingBoxes> ownBoxes = std::make_unique<CancellingBoxes>();
        CancellingBoxes& boxes = *ownBoxes; // the program's from here on
        std::unique_ptr<Program> program = std::make_unique<Program> (system, std::move (ownBoxes), clock.scale);
    };
}

TEST (ConsoleControl, OutsideAnUpdateEachIsAQuitRequestOnTheMessageThread)
{
    if (! Display::isAvailable())
        GTEST_SKIP() << "the program's window needs a display";

    ProgramInFrontOfController run;
    auto numRaised = 0;

    for (const auto& e : consoleEvents)
    {
        raise (e.event);
        ++numRaised;
        EXPECT_TRUE (MessageLoop::runUntil ([&] { return run.program->numRequests == numRaised; }, 5000)) << e.name << ": no quit request";
    }

    EXPECT_TRUE (run.program->allOnMessageThread);
    EXPECT_EQ (run.boxes.numAsked, 0);
}

TEST (ConsoleControl, DuringAnUpdateEachAsksThroughTheGuardAndTheTransferGoesOnUnderIt)
{
    if (! Display::isAvailable())
        GTEST_SKIP() << "the program's window needs a display";

    ProgramInFrontOfController run;
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return run.listener.hasReportedVersion (1.03); }));
    ASSERT_TRUE (run.program->engine().startUpdate());
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return run.slices().size() >= 20; }, run.clock.updateTimeoutMs()));

    // Each box stays open for 80 packets' time.
    run.boxes.openMs = juce::roundToInt (run.clock.packetIntervalMs() * 80);

    for (const auto& e : consoleEvents)
    {
        const auto numAskedBefore = run.boxes.numAsked;
        raise (e.event);

        ASSERT_TRUE (MessageLoop::runUntil ([&] { return run.boxes.numAsked > numAskedBefore; }, 5000)) << e.name << ": the guard did not ask";
        EXPECT_EQ (run.boxes.numAsked, numAskedBefore + 1) << e.name;
        EXPECT_GE (run.boxes.slicesWhileOpen, 10u) << e.name << ": the transfer did not go on under the box";
        EXPECT_EQ (run.program->engine().getUpdateStatus(), ApplicationEngine::sendingFirmware) << e.name;
    }

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return run.program->engine().getUpdateStatus() == ApplicationEngine::updateComplete; },
                                        run.clock.updateTimeoutMs()));
    EXPECT_EQ (run.slices().size(), 574u);

    const auto verdict = run.controller.getLastVerdict();
    ASSERT_TRUE (verdict.has_value());
    EXPECT_TRUE (verdict->isAccepted()) << verdict->reason;
    EXPECT_TRUE (run.program->allOnMessageThread);
}
