/*
 * Runs the whole application, window included, on a virtual MIDI system with scripted message
 * boxes, and checks how it starts, takes keys and ends. A test plugs its ports or an emulated
 * controller, calls start(), finds the main window among the top-level windows and reaches its
 * children by index. Clicks and detection work through the message loop, so tests run it until the
 * result shows. The two tests in which the program quits do all their work in a child process,
 * which reports by exit code or stderr.
 */
#include "app/HalvornFirmwareUpdaterApplication.h"
#include "emulator/EmulatedController.h"
#include "support/Display.h"
#include "support/MessageLoop.h"
#include "support/ScriptedMessageBoxes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace
{
    // Replaces just the MIDI system, so that the test and the application share one set of ports.
    // The member is set after the base class has been constructed, so createMidiSystem can serve
    // only from then on.
    struct ApplicationOnVirtualMidi : public HalvornFirmwareUpdaterApplication
    {
        ApplicationOnVirtualMidi (std::shared_ptr<VirtualMidiSystem> s, std::unique_ptr<ScriptedMessageBoxes> b)
            : HalvornFirmwareUpdaterApplication (std::move (b)), system (std::move (s))
        {
        }

        std::shared_ptr<MidiSystem> createMidiSystem() override { return system; }

        using HalvornFirmwareUpdaterApplication::getEngine;

        std::shared_ptr<VirtualMidiSystem> system;
    };

    /** The whole application on a virtual MIDI system; its window needs a display. */
    struct ApplicationTest : public ::testing::Test
    {
        void SetUp() override
        {
            // Skipping in SetUp keeps the test's body from running at all, so no test has to check
            // for a display itself.
            if (! Display::isAvailable())
                GTEST_SKIP() << "the main window needs a display";
        }

        void start()
        {
            auto scripted = std::make_unique<ScriptedMessageBoxes>();
            // Kept before the ownership moves to the application. The pointer is good only while
            // the application lives, so tests read the boxes before they set app to null.
            boxes = scripted.get();
            app = std::make_unique<ApplicationOnVirtualMidi> (system, std::move (scripted));
            app->initialise ("--any --arguments are ignored");
        }

        // Null when there is no main window, which is what a test expects after the end. Other
        // top-level windows are passed over by the cast.
        static MainWindow* findMainWindow()
        {
            for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
                if (auto* window = dynamic_cast<MainWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                    return window;

            return nullptr;
        }

        // The index must be that of an existing child: getChildComponent returns null for any
        // other, and the result is dereferenced here.
        static juce::Component& childOf (MainWindow& window, int index)
        {
            return *window.getContentComponent()->getChildComponent (index);
        }

        std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
        std::unique_ptr<ApplicationOnVirtualMidi> app;
        ScriptedMessageBoxes* boxes = nullptr;

        // The main component's children, by their place from the back.
        static constexpr int updateButton = 3, currentVersionLabel = 7, emergencyLabel = 9;
    };
}

TEST_F (ApplicationTest, StartsLookingForTheControllerAndEndsWithoutAWordToIt)
{
    const auto out = system->addOutput ("Tarvik Halvorn MIDI");
    const auto in = system->addInput ("Tarvik Halvorn MIDI");

    start();
    EXPECT_EQ (app->getApplicationName(), "Halvorn Firmware Updater");
    EXPECT_EQ (app->getApplicationVersion(), "1.0.7");
    EXPECT_TRUE (app->moreThanOneInstanceAllowed());

    // The engine's detection runs: it opens the controller's ports and asks who it is.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! system->getReceived (out).empty(); }));
    EXPECT_EQ (system->getNumOpenConnections (in), 1);

    app->shutdown();
    // Counted between the shutdown and the destruction, so that a message sent while the
    // application is being destroyed would show as a difference below.
    const auto sentBeforeEnd = system->getReceived (out).size();
    app = nullptr;

    EXPECT_EQ (findMainWindow(), nullptr);
    EXPECT_EQ (system->getNumOpenConnections (in), 0);
    EXPECT_EQ (system->getNumOpenConnections (out), 0);
    EXPECT_EQ (system->getReceived (out).size(), sentBeforeEnd);
}

TEST_F (ApplicationTest, ShowsOneFixedWindowCentredWithOnlyACloseButton)
{
    start();
    auto* window = findMainWindow();
    ASSERT_NE (window, nullptr);

    EXPECT_EQ (window->getName(), "Halvorn Firmware Updater");
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_FALSE (window->isResizable());
    EXPECT_EQ (window->getBackgroundColour(), juce::Colours::lightgrey);

    const auto flags = window->getDesktopWindowStyleFlags();
    EXPECT_NE (flags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowHasMaximiseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowIsResizable, 0);

    auto* content = dynamic_cast<MainWindowComponent*> (window->getContentComponent());
    ASSERT_NE (content, nullptr);
    // With a native title bar the system's frame is not part of the window's own size, so the
    // window and its content are both 500 by 395.
    EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, 0, 500, 395));
    EXPECT_EQ (window->getWidth(), 500);
    EXPECT_EQ (window->getHeight(), 395);

    // Its only counted reference is the window's.
    EXPECT_EQ (content->getReferenceCount(), 1);

    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // One pixel is allowed because 395 is odd: half of it is not a whole number, so the centre is
    // rounded.
    EXPECT_LE (window->getScreenBounds().getCentre().getDistanceFrom (screen.getCentre()), 1);
}

TEST_F (ApplicationTest, KeysReachingTheWindowOrAChildGoToTheEmergencyToggleAndTabReachesTheButton)
{
    start();
    auto* window = findMainWindow();
    ASSERT_NE (window, nullptr);
    // Keys go in through the peer, as those of the system do, and so take the real path from the
    // focused component up through its parents.
    auto* peer = window->getPeer();
    ASSERT_NE (peer, nullptr);

    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress ('e', {}, 'e')));
    EXPECT_TRUE (childOf (*window, emergencyLabel).isVisible());

    // With the button focused, the key passes from it to the component.
    auto& button = childOf (*window, updateButton);
    button.grabKeyboardFocus();
    ASSERT_TRUE (button.hasKeyboardFocus (false));

    // The label goes off again, so the key was handled once on its way up. Had both the button and
    // the component acted on it, two toggles would have left it showing.
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress ('e', {}, 'e')));
    EXPECT_FALSE (childOf (*window, emergencyLabel).isVisible());

    // Other keys pass on, so that Tab moves the focus from the window's contents to the button.
    EXPECT_FALSE (peer->handleKeyPress (juce::KeyPress ('q', {}, 'q')));
    window->getContentComponent()->grabKeyboardFocus();
    ASSERT_FALSE (button.hasKeyboardFocus (false));
    EXPECT_TRUE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_TRUE (button.hasKeyboardFocus (false));

    // Space, and Return, press it (with no controller, the box says so); elsewhere they do not.
    for (const auto key : { juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '), juce::KeyPress (juce::KeyPress::returnKey) })
    {
        SCOPED_TRACE (key.getTextDescription());
        boxes->shown.clear();

        // The case that must do nothing comes first, with the focus off the button. A box found
        // after it can't then be left over from the press that follows.
        window->getContentComponent()->grabKeyboardFocus();
        peer->handleKeyPress (key);
        MessageLoop::dispatchPending();
        EXPECT_TRUE (boxes->shown.empty());

        button.grabKeyboardFocus();
        EXPECT_TRUE (peer->handleKeyPress (key));
        MessageLoop::dispatchPending();
        EXPECT_EQ (boxes->titles(), juce::StringArray ("Error Detecting Device"));
    }
}

TEST_F (ApplicationTest, TheCloseButtonAsksWhileAnUpdateRunsAndCancelCarriesOn)
{
    EmulatedController controller (system);
    controller.plugIn();
    start();

    auto* window = findMainWindow();
    ASSERT_NE (window, nullptr);
    auto& version = dynamic_cast<juce::Label&> (childOf (*window, currentVersionLabel));
    // The version on the label shows that detection has found the controller and had its answer,
    // so the click below can start a run.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return version.getText() == "Halvorn Control: 1.03"; }));

    auto& button = dynamic_cast<juce::Button&> (childOf (*window, updateButton));
    // The click is posted to the message loop and not carried out here, hence the wait until the
    // button is disabled, the sign that the run has started.
    button.triggerClick();
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! button.isEnabled(); }));

    // Scripts the answer Cancel for the question that the close button is about to ask.
    boxes->answer = false;
    window->closeButtonPressed();

    ASSERT_EQ (boxes->titles(), juce::StringArray ("Halvorn Firmware Updater"));
    EXPECT_TRUE (boxes->shown.front().asksOkCancel);
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    EXPECT_TRUE (window->isVisible());
    EXPECT_EQ (findMainWindow(), window);
    EXPECT_FALSE (button.isEnabled());

    // The application goes first, while the controller, a local of this test, still exists. Left
    // to the fixture, it would outlive the controller in the middle of a run.
    app = nullptr;
}

TEST_F (ApplicationTest, TheCloseButtonQuitsAtOnceWhileNoUpdateRuns)
{
    // Quitting stops the message loop for good, so it happens in a process of its own.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // The start belongs inside the statement, as the application must live in the child process.
    // Exit code 0 stands for both conditions together: the quit was requested and no box was
    // shown. Leaving by _Exit skips every destructor, so nothing after the check can change the
    // result.
    EXPECT_EXIT ({
        start();
        findMainWindow()->closeButtonPressed();
        const auto quitting = juce::MessageManager::getInstance()->hasStopMessageBeenSent();
        std::_Exit (quitting && boxes->shown.empty() ? 0 : 1);
    },
                 ::testing::ExitedWithCode (0), "");
}

// Before its first message a run waits for other programs to let go of the controller's port:
// nothing was sent, so nothing is at stake, and the program ends unasked. Other programs stand
// for every such wait.
TEST_F (ApplicationTest, TheCloseButtonQuitsAtOnceWhileTheRunWaitsBeforeItsFirstMessage)
{
    // In this style the child runs the test anew in a fresh process. A plain fork would carry over
    // only the calling thread.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // Codes 2 and 3 tell which preparation failed: the version did not appear, or the run did not
    // start. Past those the code is 0 and the verdict lies in the line on stderr, which must match
    // the text at the end. Status 0 there is idle, so closing has ended the run. The port's number
    // is taken from its identifier, the part behind the first hyphen: 7 from one that ends in
    // "-7".
    EXPECT_EXIT ({
        EmulatedController controller (system);
        controller.plugIn();
        start();

        auto* window = findMainWindow();
        auto& version = dynamic_cast<juce::Label&> (childOf (*window, currentVersionLabel));

        if (! MessageLoop::runUntil ([&] { return version.getText() == "Halvorn Control: 1.03"; }))
            std::_Exit (2);

        const auto controllerOutput = system->getOutputs().getFirst().identifier.fromFirstOccurrenceOf ("-", false, false).getIntValue();
        system->setOtherSenders (controllerOutput, { "Deck Mixer" });
        dynamic_cast<juce::Button&> (childOf (*window, updateButton)).triggerClick();

        if (! MessageLoop::runUntil ([&] { return app->getEngine()->getUpdateStatus() == ApplicationEngine::erasingFirmware; }))
            std::_Exit (3);

        window->closeButtonPressed();
        const auto quitting = juce::MessageManager::getInstance()->hasStopMessageBeenSent();
        const auto status = app->getEngine()->getUpdateStatus();

        // Whatever the run would have done once the other program had gone, it does not do.
        system->setOtherSenders (controllerOutput, {});
        MessageLoop::runUntil ([] { return false; }, 3 * FirmwareSysexSender::otherSendersCheckMs);
        const auto received = controller.getReceived();
        // Identity requests aside.
        const auto commands = std::count_if (received.begin(), received.end(), [] (const auto& r) { return r.message.getRawDataSize() != 6; });

        std::fprintf (stderr, "quitting %d, asked %d, status %d, update messages %d\n", (int) quitting, (int) boxes->shown.size(),
                      status, (int) commands);
        std::_Exit (0);
    },
                 ::testing::ExitedWithCode (0), "quitting 1, asked 0, status 0, update messages 0");
}
