/*
 * Drives the emulated controller through the buttons of its panel and checks that labels, enabled
 * buttons and controller state agree, then checks where its window and the demo's message boxes
 * land on the screen. The panel tests share a fixture that joins a virtual MIDI system, a
 * controller and a panel. Clicks go in through the panel and images through a MIDI output, so a
 * test has to plug in or start recovery before it sends anything. The placement tests need no
 * controller, as they compare plain rectangles.
 */
#include "emulator/DemoMessageBoxes.h"
#include "emulator/EmulatedControllerWindow.h"
#include "support/MessageLoop.h"
#include "support/SyntheticFirmware.h"

#include <gtest/gtest.h>

namespace
{
    /** The controller's window content on an emulated controller whose restarts wait for the
        test, and whose loader takes a whole image in one message.
    */
    struct EmulatedControllerWindowPanel : public testing::Test
    {
        static EmulatedController::Options options()
        {
            // With slices of up to 1 << 20 = 1048576 bytes the image of 146777 bytes fits in one
            // message, and a spacing of 0 lets a second image follow at once. Without the manual
            // transitions a restart could finish before the test has read the state in between.
            EmulatedController::Options o;
            o.manualTransitions = true;
            o.loader.minSliceSpacingMs = 0.0;
            o.loader.maxSliceSize = 1 << 20;
            return o;
        }

        juce::Button& button (const char* id)
        {
            auto* b = dynamic_cast<juce::Button*> (panel.findChildWithID (id));
            EXPECT_NE (b, nullptr) << id;
            return *b;
        }

        juce::String text (const char* id)
        {
            // A missing label is reported with its ID and read as an empty string, so the test
            // runs on to its other checks.
            auto* label = dynamic_cast<juce::Label*> (panel.findChildWithID (id));
            EXPECT_NE (label, nullptr) << id;
            return label != nullptr ? label->getText() : juce::String();
        }

        /** Which of plug in, unplug, recovery and CUE can be pressed, as four letters. */
        std::string enabledButtons()
        {
            std::string result;

            // The letter is the first one of the ID, and a disabled button gives '-'. The order is
            // fixed: "p-r-" means that plug in and recovery can be pressed while unplug and CUE
            // cannot.
            for (auto* id : { "plugIn", "unplug", "recovery", "cue" })
                result += button (id).isEnabled() ? id[0] : '-';

            return result;
        }

        void click (const char* id)
        {
            // triggerClick() posts the click to the message queue, so it takes effect in the
            // dispatch that follows. Without that, the checks after click() would still see the
            // old state.
            button (id).triggerClick();
            MessageLoop::dispatchPending();
        }

        /** A hand-made message to the controller's loader, through a connection of its own. */
        void sendToController (const juce::Array<juce::uint8>& bytes)
        {
            const auto outputs = system->getOutputs();
            ASSERT_EQ (outputs.size(), 1);
            // The connection is a temporary that closes at the end of this statement. The
            // controller must therefore be listed anew for each call, which the size check above
            // makes sure of.
            system->openOutput (outputs[0])->sendMessageNow (juce::MidiMessage (bytes.getRawDataPointer(), bytes.size(), 0.0));
        }

        /** The timer brings the controller's news to the labels. */
        bool waitForText (const char* id, const juce::String& expected)
        {
            // The label is read again until it matches or 2000 ms have passed, so a false result
            // means that the text never came.
            return MessageLoop::waitFor ([&] { return text (id) == expected; }, 2000);
        }

        // The order of these three members matters: the controller is built on the system and the
        // panel on the controller, and they are destroyed the other way round.
        std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
        EmulatedController controller { system, options() };
        EmulatedControllerComponent panel { controller };
    };
}

// One pass through the controller's life: power, recovery, a refused image, an accepted one, CUE
// and restart. The steps build on each other, so one cannot be moved or taken out alone. Texts
// changed by a click are read directly, while those changed by MIDI are waited for.
TEST_F (EmulatedControllerWindowPanel, ButtonsDriveTheControllerAndTheTextsFollow)
{
    EXPECT_EQ (text ("heading"), "Emulated Tarvik Halvorn (demo)");
    EXPECT_EQ (text ("state"), "State: powered off");
    EXPECT_EQ (text ("firmware"), "Firmware: 1.03");
    EXPECT_EQ (text ("verdict"), "Last image: none yet");
    EXPECT_EQ (enabledButtons(), "p-r-");

    click ("plugIn");
    EXPECT_EQ (controller.getState(), EmulatedController::State::running);
    EXPECT_EQ (text ("state"), "State: running");
    EXPECT_EQ (enabledButtons(), "-u--");

    // A disabled button does nothing.
    click ("recovery");
    EXPECT_EQ (controller.getState(), EmulatedController::State::running);

    click ("unplug");
    EXPECT_EQ (controller.getState(), EmulatedController::State::poweredOff);
    EXPECT_EQ (text ("state"), "State: powered off");
    EXPECT_EQ (enabledButtons(), "p-r-");

    click ("recovery");
    EXPECT_EQ (controller.getState(), EmulatedController::State::loader);
    EXPECT_EQ (text ("state"), "State: loader");
    EXPECT_EQ (enabledButtons(), "-u--");

    // A damaged image: refused, and the firmware is gone.
    auto damaged = SyntheticFirmware::createImage();
    // Index 6 lies in the header, ahead of the firmware records, so the image is refused however
    // good its records are.
    damaged.set (6, 0x71);
    sendToController (damaged);
    // The controller has judged the image by the time the send returns; just the label lags
    // behind. The reason is read from the verdict below, so the test must stop here if there is
    // none.
    ASSERT_TRUE (controller.getLastVerdict().has_value());
    EXPECT_TRUE (waitForText ("verdict", "Last image: rejected: " + controller.getLastVerdict()->reason)) << text ("verdict");
    EXPECT_EQ (text ("firmware"), "Firmware: erased");
    EXPECT_EQ (text ("state"), "State: loader");

    // A good one: taken, and the controller waits for its blinking CUE.
    sendToController (SyntheticFirmware::createImage());
    EXPECT_TRUE (waitForText ("state", "State: awaiting CUE"));
    EXPECT_EQ (text ("verdict"), "Last image: accepted");
    EXPECT_EQ (enabledButtons(), "-u-c");

    click ("cue");
    EXPECT_EQ (controller.getState(), EmulatedController::State::restarting);
    EXPECT_EQ (text ("state"), "State: restarting");
    EXPECT_EQ (enabledButtons(), "-u--");

    // The restart stays pending until this call, which is why the state "restarting" could be
    // checked above.
    ASSERT_TRUE (controller.runPendingTransitionNow());
    EXPECT_TRUE (waitForText ("state", "State: running"));
    EXPECT_EQ (text ("firmware"), "Firmware: 1.05");
}

TEST_F (EmulatedControllerWindowPanel, TheDropBytesTickLosesBytesOfTheNextImageOnlyAndUnticksItself)
{
    // Kept as a reference because the same button is read before and after the image that unticks
    // it.
    auto& tick = button ("dropBytes");
    EXPECT_EQ (tick.getButtonText(), "Drop bytes during the next update");
    EXPECT_TRUE (tick.isEnabled());
    EXPECT_FALSE (tick.getToggleState());

    click ("recovery");
    click ("dropBytes");
    EXPECT_TRUE (tick.getToggleState());
    EXPECT_TRUE (controller.dropsBytesDuringNextUpdate());

    // Ticked and unticked again: the next image arrives whole.
    click ("dropBytes");
    EXPECT_FALSE (controller.dropsBytesDuringNextUpdate());
    click ("dropBytes");

    sendToController (SyntheticFirmware::createImage());
    EXPECT_TRUE (waitForText ("verdict", "Last image: rejected: " + controller.getLastVerdict()->reason)) << text ("verdict");
    EXPECT_EQ (text ("state"), "State: loader");
    EXPECT_TRUE (MessageLoop::waitFor ([&] { return ! tick.getToggleState(); }, 2000)) << "spent on that image";

    sendToController (SyntheticFirmware::createImage());
    EXPECT_TRUE (waitForText ("state", "State: awaiting CUE"));
}

TEST_F (EmulatedControllerWindowPanel, NamesEveryState)
{
    using State = EmulatedController::State;

    // The table is written by hand, so a state added to the controller needs a row here to be
    // covered.
    const std::pair<State, const char*> names[] = {
        { State::poweredOff, "powered off" },
        { State::running, "running" },
        { State::enteringLoader, "entering loader" },
        { State::loader, "loader" },
        { State::awaitingCueButton, "awaiting CUE" },
        { State::restarting, "restarting" },
    };

    for (const auto& [state, name] : names)
        EXPECT_EQ (EmulatedControllerComponent::describe (state), name);
}

TEST (EmulatedControllerWindow, StandsBesideTheUpdatersWindowNeverOverIt)
{
    const juce::Rectangle<int> screen (0, 0, 1280, 1024);
    // Centred on (640, 512), the updater's window spans 390 to 890 across. That leaves 390 pixels
    // on the right for a window 360 wide. On the screen cut to 1000 just 110 remain there, so the
    // window has to go to the left, where 390 are free.
    const auto updater = juce::Rectangle<int> (500, 395).withCentre (screen.getCentre());

    struct Case
    {
        juce::Rectangle<int> screen;
        bool expectRight;
    };

    const Case cases[] = {
        { screen, true },
        { screen.withWidth (1000), false }, // no room on the right
    };

    for (const auto& c : cases)
    {
        const auto placed = EmulatedControllerWindow::placeBeside (updater, c.screen, 360, 230);

        EXPECT_FALSE (placed.intersects (updater)) << placed.toString();
        EXPECT_TRUE (c.screen.contains (placed)) << placed.toString();
        EXPECT_EQ (placed.getY(), updater.getY());
        // The comparison is strict, so a window on the right must leave a gap of at least one
        // pixel.
        EXPECT_EQ (placed.getX() > updater.getRight(), c.expectRight) << placed.toString();
    }
}

TEST (EmulatedControllerWindow, IsTitledAsTheControllersAndHoldsItsPanel)
{
    const auto system = std::make_shared<VirtualMidiSystem>();
    EmulatedController controller (system);
    EmulatedControllerWindow window (controller);

    EXPECT_EQ (window.getName(), "Emulated Tarvik Halvorn (demo)");
    EXPECT_NE (dynamic_cast<EmulatedControllerComponent*> (window.getContentComponent()), nullptr);
    EXPECT_EQ (window.getContentComponent()->getWidth(), EmulatedControllerComponent::width);
    EXPECT_FALSE (window.isResizable());
}

TEST (DemoMessageBoxes, OpenOverTheUpdatersWindowClearOfTheControllers)
{
    const juce::Rectangle<int> screen (0, 0, 1280, 1024);
    const auto updater = juce::Rectangle<int> (500, 395).withCentre (screen.getCentre());
    // The controller's window is placed by the real function, not by hand, so the boxes are tested
    // against positions that can occur.
    const auto controllerRight = EmulatedControllerWindow::placeBeside (updater, screen, 360, 262);
    const auto controllerLeft = EmulatedControllerWindow::placeBeside (updater, screen.withWidth (1000), 360, 262);

    struct Case
    {
        juce::Rectangle<int> screen, controller;
        int width, height;
        bool centred; // over the updater's window; otherwise moved sideways
    };

    // A box 350 wide, centred on 640, spans 465 to 815 and stays within the updater's 390 to 890.
    // One 600 wide would span 340 to 940 and run into the controller's window on either side, so
    // it has to move.
    const Case cases[] = {
        { screen, controllerRight, 350, 160, true },
        { screen, controllerRight, 600, 240, false }, // wider than the updater's window and its gaps
        { screen.withWidth (1000), controllerLeft, 350, 160, true },
        { screen.withWidth (1000), controllerLeft, 600, 240, false },
    };

    for (const auto& c : cases)
    {
        const auto placed = DemoMessageBoxes::placeOver (updater, c.controller, c.screen, c.width, c.height);
        SCOPED_TRACE (placed.toString());

        EXPECT_EQ (placed.getWidth(), c.width);
        EXPECT_EQ (placed.getHeight(), c.height);
        // Even a box that was moved sideways must still cover part of the updater's window.
        EXPECT_TRUE (placed.intersects (updater));
        EXPECT_FALSE (placed.intersects (c.controller));
        EXPECT_TRUE (c.screen.contains (placed));
        EXPECT_EQ (placed.getCentre() == updater.getCentre(), c.centred);
    }
}
