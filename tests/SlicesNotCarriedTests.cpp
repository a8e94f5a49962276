// A MIDI system that cannot pass the firmware's slices on as they are (the Windows program under
// Wine) in front of the emulated controller: no update starts, normal or emergency, from the
// window or the terminal, and the controller receives nothing but identity requests. Detection
// and --list go on as anywhere else. tests/windows/ checks the same under Wine itself.

#include "app/TerminalSession.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/UpdateRig.h"
#include "ui/MainWindowComponent.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
    /** Answers as the Windows program's system does under Wine. */
    struct SystemThatBreaksUpSlices : public VirtualMidiSystem
    {
        bool carriesSysexSlices() const override { return false; }
    };

    const juce::String whyNot ("This is the updater for Windows, running under Wine. Wine's MIDI driver would send each "
                               "slice of the firmware to the controller as a message of its own, which the controller "
                               "cannot load: it would be left without working firmware. Nothing was sent. Use the Halvorn "
                               "Firmware Updater for Linux instead (the Debian package halvorn-firmware-updater).");

    struct SlicesNotCarried : public ::testing::Test
    {
        SlicesNotCarried()
        {
            controller.plugIn();
            engine->addListener (&listener);
        }

        ~SlicesNotCarried() override
        {
            engine = nullptr;
            manager = nullptr;
        }

        /** What reached the controller besides detection's identity requests. */
        size_t numSentButIdentityRequests() const
        {
            const auto received = controller.getReceived();
            return (size_t) std::count_if (received.begin(), received.end(),
                                           [] (const auto& r) { return ! UpdateRig::isIdentityRequest (r.message); });
        }

        std::shared_ptr<VirtualMidiSystem> system = std::make_shared<SystemThatBreaksUpSlices>();
        EmulatedController controller { system };
        MidiManager::Ptr manager = new MidiManager (system);
        ApplicationEngine::Ptr engine = new ApplicationEngine (manager);
        RecordingEngineListener listener;
    };
}

TEST_F (SlicesNotCarried, TheTerminalRefusesBothUpdatesAtOnceWithItsExitCodeAndListsAsEver)
{
    // The controller is known first: the refusal is not for want of one.
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return listener.hasReportedVersion (1.03); }));

    const struct
    {
        CommandLine::Mode mode;
        bool assumeYes;
        int exitCode;
        juce::String err;
    } cases[] {
        { CommandLine::Mode::update, true, CommandLine::ExitCode::underWine, "Not updating. " + whyNot + "\n" },
        { CommandLine::Mode::update, false, CommandLine::ExitCode::underWine, "Not updating. " + whyNot + "\n" },
        { CommandLine::Mode::recover, true, CommandLine::ExitCode::underWine, "Not starting the emergency update. " + whyNot + "\n" },
        { CommandLine::Mode::recover, false, CommandLine::ExitCode::underWine, "Not starting the emergency update. " + whyNot + "\n" },
        { CommandLine::Mode::list, false, CommandLine::ExitCode::success, {} },
    };

    for (const auto& c : cases)
    {
        const auto what = "mode " + juce::String ((int) c.mode) + (c.assumeYes ? " --yes" : "");
        std::ostringstream out, err;
        std::optional<int> exitCode;

        // Without the refusal the session would start, or refuse for want of a terminal to ask on.
        const TerminalSession session (engine, manager, { c.mode, false, c.assumeYes, "updater" },
                                       { out, err, true, false }, [&] (int code) { exitCode = code; });
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return exitCode.has_value(); })) << what << "\n" << out.str();
        MessageLoop::dispatchPending();

        EXPECT_EQ (*exitCode, c.exitCode) << what;
        EXPECT_EQ (juce::String (err.str()), c.err) << what;

        if (c.mode == CommandLine::Mode::list)
            EXPECT_TRUE (juce::String (out.str()).contains ("Controller: \"Tarvik Halvorn MIDI\", Halvorn Control: 1.03\n")) << out.str();
        else
            EXPECT_EQ (out.str(), "") << what;

        EXPECT_EQ (numSentButIdentityRequests(), 0u) << what;
        EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::idle) << what;
    }
}

TEST_F (SlicesNotCarried, TheWindowSaysWhyInABoxAndSendsNothingNormalOrEmergency)
{
    ScriptedMessageBoxes boxes;
    boxes.answer = true;
    const MainWindowComponent::Ptr component = new MainWindowComponent (engine, boxes);
    auto& button = dynamic_cast<juce::Button&> (*component->getChildComponent (3)); // the update button

    ASSERT_TRUE (MessageLoop::runUntil ([this] { return listener.hasReportedVersion (1.03); }));

    for (const auto emergency : { false, true })
    {
        if (emergency)
            component->keyPressed (juce::KeyPress ('e', {}, 'e'), component.get());

        boxes.shown.clear();
        button.triggerClick();
        MessageLoop::dispatchPending();

        // The emergency steps are not asked for: the user would restart the controller for nothing.
        ASSERT_EQ (boxes.shown.size(), 1u) << "emergency " << (int) emergency << ": " << boxes.titles().joinIntoString (", ");
        const auto& box = boxes.shown.front();
        EXPECT_FALSE (box.asksOkCancel);
        EXPECT_EQ (box.icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (box.title, "Update Not Possible Under Wine");
        EXPECT_EQ (box.message, whyNot);
        EXPECT_EQ (box.buttons, juce::StringArray ("OK"));

        EXPECT_TRUE (button.isEnabled());
        EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::idle);
        EXPECT_EQ (numSentButIdentityRequests(), 0u) << "emergency " << (int) emergency;
    }
}

TEST_F (SlicesNotCarried, TheEngineStartsNoUpdateForAnyCaller)
{
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return listener.hasReportedVersion (1.03); }));
    EXPECT_FALSE (engine->canCarryFirmwareSlices());

    for (const auto emergency : { false, true })
    {
        engine->setEmergencyMode (emergency);
        EXPECT_FALSE (engine->startUpdate()) << "emergency " << (int) emergency;
        MessageLoop::dispatchPending();
        EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::idle);
        EXPECT_EQ (numSentButIdentityRequests(), 0u) << "emergency " << (int) emergency;
    }
}
