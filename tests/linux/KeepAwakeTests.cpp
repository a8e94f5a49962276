// The computer is kept awake for exactly as long as a run lasts, seen from logind's side:
// Debian's python3-dbusmock plays logind on a system bus of the test's own, and the updater runs
// against the emulated controller on a shortened clock. Each run is judged by what logind was
// asked, which inhibitors it held during the run and after it, and what reached the controller.

#include "support/Display.h"
#include "support/MessageLoop.h"
#include "support/MockLogind.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/ProgramInFrontOfController.h"
#include "support/ShortenedClock.h"
#include "support/UpdateRig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr double timeScale = 0.02;

    const MockLogind::Inhibitor ours { "sleep:idle", "Halvorn Firmware Updater", "Updating the controller's firmware", "block" };
    const std::vector<MockLogind::Inhibitor> none;

    double now() { return juce::Time::getMillisecondCounterHiRes(); }

    /** Waits for what the mock holds to be the given list, running the message loop meanwhile
        (or not, once the program's loop has ended). The mock is asked every 20 ms: a question
        to it holds up the message thread for a moment.
    */
    bool waitForInhibitors (const MockLogind& logind, const std::vector<MockLogind::Inhibitor>& expected,
                            int timeoutMs, bool dispatchMessages = true)
    {
        auto nextAskMs = 0.0;

        return MessageLoop::waitFor ([&]
                                     {
                                         if (now() < nextAskMs)
                                             return false;

                                         nextAskMs = now() + 20.0;
                                         return logind.listInhibitors() == std::optional (expected);
                                     },
                                     timeoutMs, dispatchMessages);
    }

    std::string describe (const std::optional<std::vector<MockLogind::Inhibitor>>& inhibitors)
    {
        if (! inhibitors.has_value())
            return "(the mock could not be asked)";

        std::ostringstream out;
        out << inhibitors->size() << ":";

        for (const auto& i : *inhibitors)
            out << " " << i;

        return out.str();
    }

    /** Whatever this process writes to stderr while it lives, in a file of its own. */
    class StderrCapture
    {
    public:
        StderrCapture()
        {
            std::fflush (stderr);
            saved = ::dup (STDERR_FILENO);
            const auto fd = ::open (file.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2 (fd, STDERR_FILENO);
            ::close (fd);
        }

        ~StderrCapture() { restore(); }

        juce::StringArray finishLines()
        {
            restore();
            return juce::StringArray::fromLines (file.getFile().loadFileAsString().trimEnd());
        }

    private:
        void restore()
        {
            if (saved < 0)
                return;

            std::fflush (stderr);
            ::dup2 (saved, STDERR_FILENO);
            ::close (saved);
            saved = -1;
        }

        const juce::TemporaryFile file { ".txt" };
        int saved = -1;
    };
}

#define SKIP_WITHOUT_MOCK_LOGIND(withLogind)                                        \
    if (const auto why = MockLogind::whyUnavailable (withLogind); why.has_value())  \
        GTEST_SKIP() << "logind's mock cannot run: " << *why;

//==============================================================================
TEST (KeepAwake, EachRunTakesOneInhibitorAsItBeginsAndClosesItAsItEnds)
{
    SKIP_WITHOUT_MOCK_LOGIND (true)

    struct Case
    {
        const char* name;
        bool emergency;
        std::function<void (UpdateRig&, const ShortenedClock&)> end; // ends the run under way
        std::function<void (UpdateRig&)> judge;
    };

    const Case cases[] {
        { "a normal update that completes", false,
          [] (UpdateRig& rig, const ShortenedClock& clock)
          {
              ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::updateComplete, clock.updateTimeoutMs())) << rig.describe();
          },
          [] (UpdateRig& rig)
          {
              const auto verdict = rig.controller.getLastVerdict();
              ASSERT_TRUE (verdict.has_value()) << rig.describe();
              EXPECT_TRUE (verdict->isAccepted()) << verdict->reason;
          } },

        { "an emergency update whose port is lost (Device Offline)", true,
          [] (UpdateRig& rig, const ShortenedClock&)
          {
              rig.controller.unplug();
              ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.events.contains ("error 0"); }, 5000)) << rig.describe();
          },
          [] (UpdateRig& rig)
          {
              EXPECT_EQ (rig.engine->getUpdateStatus(), ApplicationEngine::idle);
              EXPECT_FALSE (rig.controller.getLastVerdict().has_value()) << "the loader never got a whole image";
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        MockLogind logind;
        ASSERT_TRUE (logind.isRunning()) << logind.describe();
        const ScopedSystemBusAddress systemBus (logind.getAddress());
        const ShortenedClock clock (timeScale);
        UpdateRig rig (clock.controllerOptions(), clock.scale);

        if (c.emergency)
        {
            rig.controller.powerOnInRecoveryMode();
            rig.engine->setEmergencyMode (true);
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.isHardwareDetected(); }));
        }
        else
        {
            rig.controller.plugIn();
            ASSERT_TRUE (rig.waitForVersion (1.03));
        }

        EXPECT_EQ (logind.inhibitCalls(), std::optional (none)) << "nothing is asked while the updater is idle";

        const auto start = now();
        ASSERT_TRUE (rig.engine->startUpdate());
        EXPECT_TRUE (waitForInhibitors (logind, { ours }, 5000)) << describe (logind.listInhibitors());
        EXPECT_NE (rig.engine->getUpdateStatus(), ApplicationEngine::idle) << "the inhibitor came only after the run";
        EXPECT_NE (rig.engine->getUpdateStatus(), ApplicationEngine::updateComplete) << "the inhibitor came only after the run";

        // Some of the image on its way first: the lock is held while slices go, too.
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.firmwareSlicesSince (start).size() >= 20; }, 5000)) << rig.describe();
        EXPECT_EQ (logind.listInhibitors(), std::optional (std::vector { ours }));

        c.end (rig, clock);

        // The engine is still there: the descriptor goes with the run, not with the program.
        EXPECT_TRUE (waitForInhibitors (logind, none, 5000)) << "still held after the run: " << describe (logind.listInhibitors());
        EXPECT_EQ (logind.inhibitCalls(), std::optional (std::vector { ours })) << "logind is asked once per run";
        c.judge (rig);
    }
}

//==============================================================================
namespace
{
    /** The whole program quits through its guard, answered OK, in the middle of a transfer;
        prints what logind's mock saw and returns 0 when all of it is right.
    */
    int quitThroughTheGuardDuringTheTransfer()
    {
        MockLogind logind;

        if (! logind.isRunning())
        {
            std::fprintf (stderr, "the mock did not start: %s\n", logind.describe().toRawUTF8());
            return 2;
        }

        const ScopedSystemBusAddress systemBus (logind.getAddress());
        const ShortenedClock clock (timeScale);
        const auto system = std::make_shared<VirtualMidiSystem>();
        EmulatedController controller { system, clock.controllerOptions() };
        RecordingEngineListener listener; // outlives the engine, which the program releases

        auto boxes = std::make_unique<ScriptedMessageBoxes>();
        boxes->answer = true;
        auto program = std::make_unique<ProgramInFrontOfController> (system, std::move (boxes), clock.scale);

        controller.plugIn();
        program->initialise ({});
        program->getEngine().addListener (&listener);

        if (! MessageLoop::runUntil ([&] { return listener.hasReportedVersion (1.03); }))
            return 3;

        const auto start = now();
        program->getEngine().startUpdate();

        const auto heldDuringTheRun = waitForInhibitors (logind, { ours }, 5000)
                                   && MessageLoop::runUntil ([&] { return controller.getReceived().size() > 100; }, 5000);
        const auto sentBeforeQuit = program->getEngine().getUpdateStatus() == ApplicationEngine::sendingFirmware;

        program->systemRequestedQuit();

        // The framework's loop goes on until it reaches the quit message.
        if (! MessageLoop::runUntilQuit (5000))
            return 4;

        // The program is still there, its engine too: the run's end let the lock go.
        const auto releasedAtQuit = waitForInhibitors (logind, none, 5000, false);
        const auto calls = logind.inhibitCalls();

        program->shutdown();
        program = nullptr;

        std::fprintf (stderr, "held during the run: %d, sending when asked to quit: %d, held after the quit: %d, "
                              "Inhibit calls: %s, %.0f ms\n",
                      heldDuringTheRun ? 1 : 0, sentBeforeQuit ? 1 : 0, releasedAtQuit ? 0 : 1,
                      describe (calls).c_str(), now() - start);

        return heldDuringTheRun && sentBeforeQuit && releasedAtQuit && calls == std::optional (std::vector { ours }) ? 0 : 1;
    }

    /** In a process of its own: the program's quit ends that process's message loop for good. */
    [[noreturn]] void runQuitThroughTheGuardAndExit()
    {
        const auto result = quitThroughTheGuardDuringTheTransfer();
        juce::shutdownJuce_GUI();
        std::exit (result);
    }
}

TEST (KeepAwake, AQuitThroughTheGuardDuringATransferClosesTheInhibitor)
{
    SKIP_WITHOUT_MOCK_LOGIND (true)

    if (! Display::isAvailable())
        GTEST_SKIP() << "the program's window needs a display";

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (runQuitThroughTheGuardAndExit(), testing::ExitedWithCode (0),
                 "held during the run: 1, sending when asked to quit: 1, held after the quit: 0, Inhibit calls: 1: \\(sleep:idle, "
                 "Halvorn Firmware Updater, Updating the controller's firmware, block\\)");
}

//==============================================================================
TEST (KeepAwake, WithoutLogindTheUpdateCompletesAndOnlyStderrSaysSo)
{
    struct Case
    {
        const char* name;
        bool busRuns;
    };

    const Case cases[] { { "no system bus", false }, { "a system bus without logind", true } };
    juce::StringArray notRun;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (const auto why = MockLogind::whyUnavailable (false); c.busRuns && why.has_value())
        {
            notRun.add (juce::String (c.name) + ": " + *why);
            continue;
        }

        std::optional<MockLogind> bus;
        std::string address = "unix:path=/nonexistent/halvorn/system_bus_socket";

        if (c.busRuns)
        {
            bus.emplace (MockLogind::Logind::none);
            ASSERT_TRUE (bus->isRunning()) << bus->describe();
            address = bus->getAddress();
        }

        const ScopedSystemBusAddress systemBus (address);
        const ShortenedClock clock (timeScale);
        UpdateRig rig (clock.controllerOptions(), clock.scale);
        rig.controller.plugIn();
        ASSERT_TRUE (rig.waitForVersion (1.03));

        StderrCapture stderrCapture;
        ASSERT_TRUE (rig.engine->startUpdate());
        ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::updateComplete, clock.updateTimeoutMs())) << rig.describe();
        const auto written = stderrCapture.finishLines();

        const auto verdict = rig.controller.getLastVerdict();
        ASSERT_TRUE (verdict.has_value()) << rig.describe();
        EXPECT_TRUE (verdict->isAccepted()) << verdict->reason;
        EXPECT_FALSE (rig.listener.events.joinIntoString (",").contains ("error")) << "the user is told nothing";

        ASSERT_EQ (written.size(), 1) << written.joinIntoString ("\n");
        EXPECT_TRUE (written[0].startsWith ("Halvorn Firmware Updater: the computer is not kept awake during the update: ")) << written[0];
    }

    if (! notRun.isEmpty())
        GTEST_SKIP() << "not run: " << notRun.joinIntoString ("; ");
}

//==============================================================================
TEST (KeepAwake, ALogindThatDoesNotAnswerHoldsUpNothing)
{
    SKIP_WITHOUT_MOCK_LOGIND (true)

    // Stuck for the whole run: a program that waited for its answer would send nothing.
    MockLogind logind (MockLogind::Logind::silent);
    ASSERT_TRUE (logind.isRunning()) << logind.describe();
    const ScopedSystemBusAddress systemBus (logind.getAddress());
    const ShortenedClock clock (timeScale);
    UpdateRig rig (clock.controllerOptions(), clock.scale);
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    // The run has the time that every run on this clock has, counted from the click.
    const auto clickMs = now();
    ASSERT_TRUE (rig.engine->startUpdate());
    const auto clickTookMs = juce::roundToInt (now() - clickMs);
    const auto timeLeftMs = clock.updateTimeoutMs() - clickTookMs;
    ASSERT_TRUE (timeLeftMs > 0 && rig.waitForStatus (ApplicationEngine::updateComplete, timeLeftMs))
        << "the click took " << clickTookMs << " ms\n" << rig.describe();

    const auto verdict = rig.controller.getLastVerdict();
    ASSERT_TRUE (verdict.has_value()) << rig.describe();
    EXPECT_TRUE (verdict->isAccepted()) << verdict->reason;
    EXPECT_FALSE (rig.listener.events.joinIntoString (",").contains ("error")) << "the user is told nothing";

    // The mock comes back to life: it had been asked, once, as the run began.
    logind.answer();
    std::optional<std::vector<MockLogind::Inhibitor>> calls;
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return (calls = logind.inhibitCalls()).has_value(); }, 10000)) << logind.describe();
    EXPECT_EQ (calls, std::optional (std::vector { ours }));
}
