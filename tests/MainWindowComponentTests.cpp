/*
 * Tests the updater's window component by handing it the engine's notifications directly, or by
 * letting a real engine talk to an emulated controller, and then reading its labels, pixels,
 * accessibility data and recorded message boxes. The base fixture has no controller and runs the
 * message loop on request, so a test sets the order of the deliveries. The derived fixture plugs a
 * controller into the same virtual MIDI system and waits for the loop to bring the window to a
 * given state. Message boxes are answered from a flag and kept in a list that tests clear or
 * compare whole. State carries over from one delivery to the next, so several table tests build a
 * new component and engine for each case.
 */
#include "device/BuiltInFirmware.h"
#include "emulator/EmulatedController.h"
#include "support/Display.h"
#include "support/MessageLoop.h"
#include "support/ScriptedMessageBoxes.h"
#include "ui/MainWindowComponent.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{
    /** The children, back to front. */
    enum Child
    {
        // The values are indices for getChildComponent, so they have to match the order in which
        // the component adds its children. A child inserted in the middle shifts all later ones:
        // hardwareLed is 1, cancelButton is 12 and numChildren, which follows the last child, is
        // 13.
        backgroundImage,
        hardwareLed,
        progressBar,
        updateButton,
        currentVersionCaption,
        updateVersionCaption,
        updateVersionLabel,
        currentVersionLabel,
        productCaption,
        emergencyLabel,
        productNameLabel,
        statusLabel,
        cancelButton,
        numChildren
    };

    // Compared with the box's whole message, line breaks included, so a change to the wording or
    // to a newline in the component has to be made here too.
    const juce::String emergencyInstructions ("To perform an emergency update:\n"
                                              "1. Power Halvorn while holding LOAD A + LOAD B + FWD\n"
                                              "2. Press the blinking CUE button on the right deck\n"
                                              "3. Press OK here once FX1 is lit on the left deck");

    // The third argument is the character the key types. The component looks at it: a KeyPress
    // made from 'e' alone, without that character, is among the keys that
    // OnlyALowerCaseEWhileTheButtonIsEnabledSwitchesEmergencyMode expects to be refused.
    const juce::KeyPress lowerCaseE ('e', {}, 'e');
    const juce::KeyPress upperCaseE ('E', juce::ModifierKeys::shiftModifier, 'E');

    /** The component on an engine that finds no controller: nothing is delivered unless a test
        runs the message loop, so the tests make the engine's deliveries themselves.
    */
    struct MainWindowComponentTest : public ::testing::Test
    {
        // The index must name an existing child: getChildComponent returns null outside the range,
        // and the result is dereferenced here. ThirteenChildrenLaidOutBackToFront checks the
        // number of children before it uses this.
        juce::Component& child (Child c) const { return *component->getChildComponent (c); }
        // Casting to a reference throws std::bad_cast if the child is of another kind, so a
        // changed child order fails the test instead of reading the wrong object.
        juce::Label& label (Child c) const { return dynamic_cast<juce::Label&> (child (c)); }
        juce::Button& button() const { return dynamic_cast<juce::Button&> (child (updateButton)); }
        juce::String status() const { return label (statusLabel).getText(); }

        /** Lets the engine make its first delivery (progress and status), so that a later run of
            the message loop brings only what the test caused.
        */
        static void deliverPending() { MessageLoop::dispatchPending(); }

        // Calls the handler directly with the component as the origin of the key, so neither a
        // window nor keyboard focus is needed. The result tells whether the component consumed the
        // key, not whether the key changed anything.
        bool press (const juce::KeyPress& key) { return component->keyPressed (key, component.get()); }

        /** A click as the button delivers it, through its listener. */
        void click()
        {
            // triggerClick only posts the click, so the loop has to run before the listener is
            // called. That run also brings whatever else is waiting, such as the engine's first
            // idle status, which is why tests that prepare a state first call deliverPending.
            button().triggerClick();
            MessageLoop::dispatchPending();
        }

        /** The fraction of the bar that is filled on screen, read from its pixels. */
        double shownProgress() const
        {
            auto& bar = child (progressBar);

            // The bar's own tick, which takes the value it reads (its timer is a private base).
            ((juce::Timer&) dynamic_cast<juce::ProgressBar&> (bar)).timerCallback();
            // The snapshot holds the bar alone, without the background picture behind it, so
            // pixels that the bar leaves unpainted stay transparent and can be told from filled
            // ones.
            const auto image = bar.createComponentSnapshot (bar.getLocalBounds());

            int filled = 0;

            // Counts the opaque pixels along one row that lies inside the bar's one-pixel rim.
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, 2).getAlpha() == 255)
                    ++filled;

            // The rim takes one pixel at each end, so the 460-pixel bar has 458 that can fill: 229
            // filled pixels give 0.5 and 458 give 1.0. The tolerance of 0.003 used by the tests is
            // a little more than one pixel of 458.
            return filled / (double) (image.getWidth() - 2);
        }

        // Members are built in this order and each takes the ones before it, so the order cannot
        // be changed freely. Destruction runs backwards: the component's reference goes first,
        // while the boxes and the engine it was given still exist.
        std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
        MidiManager::Ptr manager = new MidiManager (system);
        ApplicationEngine::Ptr engine = new ApplicationEngine (manager);
        ScriptedMessageBoxes boxes;
        MainWindowComponent::Ptr component = new MainWindowComponent (engine, boxes);
    };

    juce::Colour centreOf (const juce::Image& image)
    {
        // For the 12 by 12 light this is pixel (6, 6), well away from the rounded or blended edges
        // a picture may have.
        return image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2);
    }
}

//==============================================================================
TEST_F (MainWindowComponentTest, ThirteenChildrenLaidOutBackToFront)
{
    enum Kind
    {
        // Inside this test the enumerator label hides the fixture's function of the same name, so
        // the children are reached through child() and a cast.
        image,
        imageButton,
        bar,
        label,
        textButton
    };

    struct Expected
    {
        Child child;
        Kind kind;
        // Relative to the window component, whose own top left corner is at (0, 0).
        juce::Rectangle<int> bounds;
        bool visible;
    };

    // The light is visible but has no size, because it gets its bounds with the first hardware
    // notification. The emergency words and the cancel button do have their bounds from the start
    // and are merely hidden.
    const Expected layout[] = {
        { backgroundImage, image, { 0, 0, 500, 395 }, true },
        { hardwareLed, image, { 20, 370, 0, 0 }, true },
        { progressBar, bar, { 20, 257, 460, 26 }, true },
        { updateButton, imageButton, { 328, 343, 150, 30 }, true },
        { currentVersionCaption, label, { 18, 200, 300, 25 }, true },
        { updateVersionCaption, label, { 250, 200, 300, 25 }, true },
        { updateVersionLabel, label, { 250, 220, 300, 25 }, true },
        { currentVersionLabel, label, { 18, 220, 300, 25 }, true },
        { productCaption, label, { 18, 150, 75, 25 }, true },
        { emergencyLabel, label, { 400, 380, 100, 15 }, false },
        { productNameLabel, label, { 78, 148, 300, 25 }, true },
        { statusLabel, label, { 18, 295, 460, 40 }, true },
        { cancelButton, textButton, { 238, 346, 80, 24 }, false },
    };

    EXPECT_EQ (component->getBounds(), juce::Rectangle<int> (0, 0, 500, 395));
    // Stops the test on a wrong count, since the loop below would otherwise reach for children
    // that do not exist.
    ASSERT_EQ (component->getNumChildComponents(), numChildren);

    for (const auto& e : layout)
    {
        SCOPED_TRACE ("child " + std::to_string (e.child));
        auto& c = child (e.child);

        // The casts tell apart kinds that share a base: an ImageButton and a TextButton are both
        // juce::Button, so a check against the base would accept either.
        switch (e.kind)
        {
            case image:
                EXPECT_NE (dynamic_cast<juce::ImageComponent*> (&c), nullptr);
                break;
            case imageButton:
                EXPECT_NE (dynamic_cast<juce::ImageButton*> (&c), nullptr);
                break;
            case bar:
                EXPECT_NE (dynamic_cast<juce::ProgressBar*> (&c), nullptr);
                break;
            case label:
                EXPECT_NE (dynamic_cast<juce::Label*> (&c), nullptr);
                break;
            case textButton:
                EXPECT_NE (dynamic_cast<juce::TextButton*> (&c), nullptr);
                break;
        }

        EXPECT_EQ (c.getBounds(), e.bounds);
        EXPECT_EQ (c.isVisible(), e.visible);
        // A component without a look of its own takes its parent's, and the default one if no
        // parent has any. Together with the check after the loop, that the default is not a
        // CustomLook, this shows that the look comes from the window and is not installed for the
        // whole process.
        EXPECT_NE (dynamic_cast<CustomLook*> (&c.getLookAndFeel()), nullptr);
    }

    EXPECT_EQ (dynamic_cast<CustomLook*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST_F (MainWindowComponentTest, LabelsCarryTheirTextsFontsAndColours)
{
    struct Expected
    {
        Child child;
        const char* text;
        float fontHeight;
        juce::uint32 colour;
    };

    // Captions are grey and the values beside them black. The current version ends after its colon
    // because no version has been delivered yet, and the status is empty for the same reason,
    // while the update version is known from the built-in firmware.
    const Expected labels[] = {
        { statusLabel, "", 15.0f, 0xff000000 },
        { currentVersionCaption, "Current Version: ", 16.0f, 0xff808080 },
        { updateVersionCaption, "Update Version: ", 16.0f, 0xff808080 },
        { updateVersionLabel, "Halvorn Control: 1.05", 20.0f, 0xff000000 },
        { currentVersionLabel, "Halvorn Control: ", 20.0f, 0xff000000 },
        { productCaption, "Product: ", 16.0f, 0xff808080 },
        { emergencyLabel, "Emergency Update", 14.0f, 0xff000000 },
        { productNameLabel, "Tarvik Halvorn", 20.0f, 0xff000000 },
    };

    for (const auto& e : labels)
    {
        SCOPED_TRACE (e.text);
        const auto& l = label (e.child);

        EXPECT_EQ (l.getText(), e.text);
        // An exact comparison is fine here: the heights are whole numbers, which a float holds
        // without rounding.
        EXPECT_EQ (l.getFont().getHeight(), e.fontHeight);
        EXPECT_EQ (l.findColour (juce::Label::textColourId).getARGB(), e.colour);
        EXPECT_EQ (l.getJustificationType(), juce::Justification::topLeft);
        EXPECT_FALSE (l.isEditable());
    }
}

TEST_F (MainWindowComponentTest, TheButtonIsItsPictureClickableToTheCorners)
{
    auto& b = dynamic_cast<juce::ImageButton&> (button());

    // The words are part of the picture, so the button text stays empty and the title is what
    // carries the name, for instance to a screen reader.
    EXPECT_EQ (b.getTitle(), "Update Firmware");
    EXPECT_TRUE (b.getButtonText().isEmpty());
    EXPECT_TRUE (b.isEnabled());

    // The picture's corners are transparent, yet they take clicks.
    EXPECT_EQ (b.getNormalImage().getPixelAt (0, 0).getAlpha(), 0);
    // getComponentAt finds nothing in a component that is not visible, and the fixture leaves the
    // window component hidden.
    component->setVisible (true);
    EXPECT_EQ (component->getComponentAt (328, 343), &b);
    // The last pixel that belongs to the button: it is 150 by 30, so the offsets run to 149 and
    // 29, which gives (477, 372). One pixel further would be outside.
    EXPECT_EQ (component->getComponentAt (328 + 149, 343 + 29), &b);
}

TEST_F (MainWindowComponentTest, TheBarFillsTheTroughOfTheBackgroundPicture)
{
    // The same embedded picture that the window shows, read separately so that the window's pixels
    // can be compared with the untouched original.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::Halvorn_DriverUpdateUtility_Background_png,
                                                             BinaryData::Halvorn_DriverUpdateUtility_Background_pngSize);
    const juce::Colour outline (0xff9f9f9f);

    // An empty bar leaves the picture as it is, apart from its percentage.
    auto shot = component->createComponentSnapshot (component->getLocalBounds());

    // Four points one pixel outside the bar, which covers x from 20 to 479 and y from 257 to 282.
    // The outline has to be in the picture itself as well as in the window, which ties the bar's
    // bounds to the artwork: if either moves alone, a point misses.
    for (const auto& p : { juce::Point<int> (19, 260), { 480, 260 }, { 100, 256 }, { 100, 283 } })
    {
        EXPECT_EQ (background.getPixelAt (p.x, p.y), outline) << p.toString();
        EXPECT_EQ (shot.getPixelAt (p.x, p.y), outline) << p.toString();
    }

    // The outermost pixels that belong to the bar, at x 20 and 479 and y 257 and 282. They must
    // show the picture through the empty bar.
    for (const auto& p : { juce::Point<int> (20, 260), { 479, 260 }, { 100, 257 }, { 100, 282 } })
        EXPECT_EQ (shot.getPixelAt (p.x, p.y), background.getPixelAt (p.x, p.y)) << p.toString();

    // A full bar covers the trough's inside but its one-pixel rim, and never the outline.
    component->updateStatusChanged (ApplicationEngine::updateComplete);
    // Called for its side effect, and the result is dropped: it makes the bar's timer tick once,
    // so that the bar takes the new value. Without it the next snapshot would still show the empty
    // bar.
    shownProgress();
    shot = component->createComponentSnapshot (component->getLocalBounds());

    // The four corners of the filled area, one pixel in from the bar's edge. The channels are
    // bytes, but the sum is computed as int, so adding 100 cannot wrap around. The margin asks for
    // a clear blue without fixing the exact shade.
    for (const auto& p : { juce::Point<int> (21, 258), { 478, 258 }, { 21, 281 }, { 478, 281 } })
        EXPECT_GT (shot.getPixelAt (p.x, p.y).getBlue(), shot.getPixelAt (p.x, p.y).getRed() + 100) << p.toString();

    for (const auto& p : { juce::Point<int> (19, 270), { 480, 270 }, { 250, 256 }, { 250, 283 } })
        EXPECT_EQ (shot.getPixelAt (p.x, p.y), outline) << p.toString();

    // The rim stays unpainted even when the bar is full, so these pixels still equal the
    // background. This is also why shownProgress divides by the width less two.
    for (const auto& p : { juce::Point<int> (20, 270), { 479, 270 }, { 250, 257 }, { 250, 282 } })
        EXPECT_EQ (shot.getPixelAt (p.x, p.y), background.getPixelAt (p.x, p.y)) << p.toString();
}

//==============================================================================
TEST_F (MainWindowComponentTest, TheLedTakesNoPixelsUntilTheFirstHardwareNotification)
{
    const auto& led = dynamic_cast<juce::ImageComponent&> (child (hardwareLed));
    EXPECT_EQ (led.getBounds(), juce::Rectangle<int> (20, 370, 0, 0));
    EXPECT_FALSE (led.getImage().isValid());

    component->hardwareDetectedChanged (true);
    // The first notification gives the light its 12 by 12 pixels, whichever state it reports. From
    // then on only the picture changes, as the second notification below shows.
    EXPECT_EQ (led.getBounds(), juce::Rectangle<int> (20, 370, 12, 12));
    const auto green = centreOf (led.getImage());
    // A margin of 50 between the channels, computed as int, accepts any clearly green picture and
    // does not depend on its exact colour.
    EXPECT_GT (green.getGreen(), green.getRed() + 50);

    component->hardwareDetectedChanged (false);
    EXPECT_EQ (led.getBounds(), juce::Rectangle<int> (20, 370, 12, 12));
    const auto red = centreOf (led.getImage());
    EXPECT_GT (red.getRed(), red.getGreen() + 50);

    const auto shot = component->createComponentSnapshot (component->getLocalBounds());
    // The light starts at (20, 370), so its centre in the window is (26, 376). Reading the
    // window's snapshot shows that the light is really painted over the background, and not merely
    // given an image.
    EXPECT_GT (shot.getPixelAt (26, 376).getRed(), shot.getPixelAt (26, 376).getGreen() + 50);
}

TEST_F (MainWindowComponentTest, TheStatusLineFollowsStatusesAndHardwareOnlyWhileIdle)
{
    using Delivery = std::function<void (MainWindowComponent&)>;
    // Each of these helpers captures a value and returns a function that delivers it to a
    // component later. A case can thus be written as a list of deliveries before the component it
    // is meant for exists.
    const auto statusOf = [] (int s) { return Delivery ([s] (MainWindowComponent& c) { c.updateStatusChanged (s); }); };
    const auto hardware = [] (bool d) { return Delivery ([d] (MainWindowComponent& c) { c.hardwareDetectedChanged (d); }); };
    const auto waitOf = [] (int w) { return Delivery ([w] (MainWindowComponent& c) { c.updatePortWaitChanged (w); }); };
    const Delivery emergencyKey = [] (MainWindowComponent& c) { c.keyPressed (lowerCaseE, &c); };
    const auto anotherUpdate = [] (bool r) { return Delivery ([r] (MainWindowComponent& c) { c.anotherUpdateRunningChanged (r); }); };
    const auto judged = [] (int j) { return Delivery ([j] (MainWindowComponent& c) { c.updateConfirmationChanged (j); }); };
    const auto version = [] (double v) { return Delivery ([v] (MainWindowComponent& c) { c.firmwareVersionChanged (v); }); };
    const auto outcome = [] (int o) { return Delivery ([o] (MainWindowComponent& c) { c.updateRunOutcomeChanged (o); }); };

    struct Case
    {
        std::vector<Delivery> deliveries;
        const char* expected;
    };

    const auto confirmedLine = "Status: Update Complete: the controller reports Halvorn Control: 1.05";
    // The steps of a confirmed update in the engine's terms: found, version read, complete,
    // waiting for the controller's return, confirmed. The last cases of the table replay these
    // five and add one more delivery to see what ends the confirmed line.
    const auto found = std::vector<Delivery> { hardware (true), version (1.05), statusOf (3), judged (ApplicationEngine::awaitingReturn),
                                               judged (ApplicationEngine::confirmed) };

    // Status 1, 2 and 3 name a stage, while 0 and values outside the range, such as 4 and -1, add
    // no words. Hardware notifications change the line while the status is 0 and are ignored by it
    // during stages 1 to 3. An idle status that follows "Device not found." leaves that text
    // standing, so the two may arrive in either order.
    const Case cases[] = {
        { { hardware (false) }, "Device not found." },
        { { hardware (false), hardware (true) }, "" },
        { { statusOf (0) }, "Status: " },
        { { statusOf (1) }, "Status: Erasing Current Firmware" },
        { { statusOf (2) }, "Status: Sending App Firmware" },
        { { statusOf (3) }, "Status: Update Complete" },
        { { statusOf (4) }, "Status: " },
        { { statusOf (-1) }, "Status: " },
        { { statusOf (1), hardware (false) }, "Status: Erasing Current Firmware" },
        { { statusOf (2), hardware (true) }, "Status: Sending App Firmware" },
        { { statusOf (3), hardware (false) }, "Status: Update Complete" },
        { { hardware (false), statusOf (0) }, "Device not found." },
        { { statusOf (3), statusOf (0), hardware (false) }, "Device not found." },
        { { statusOf (2), statusOf (0), hardware (true) }, "" },
        // A run that waits for the controller's port says why in place of its status.
        { { statusOf (2), waitOf (0) }, "Status: Sending App Firmware" },
        { { statusOf (2), waitOf (1) }, "Status: Waiting for the controller to come back" },
        { { statusOf (2), waitOf (2) }, "Status: Waiting: close other programs that use the controller" },
        { { emergencyKey, statusOf (1), waitOf (1) }, "Status: Waiting for the controller in recovery mode" },
        { { emergencyKey, statusOf (1), waitOf (2) }, "Status: Waiting: close other programs that use the controller" },
        { { statusOf (2), waitOf (2), statusOf (2), waitOf (0) }, "Status: Sending App Firmware" },
        { { statusOf (1), waitOf (1), hardware (false) }, "Status: Waiting for the controller to come back" },
        // Another copy's update: why this one is silent, whatever the controller does meanwhile,
        // and once it has ended, what detection finds.
        { { hardware (true), anotherUpdate (true) }, "Another copy of the updater is updating the controller." },
        { { anotherUpdate (true), hardware (false), hardware (true) }, "Another copy of the updater is updating the controller." },
        { { statusOf (3), statusOf (0), anotherUpdate (true) }, "Another copy of the updater is updating the controller." },
        { { hardware (true), anotherUpdate (true), anotherUpdate (false) }, "" },
        { { anotherUpdate (true), hardware (false), anotherUpdate (false) }, "Device not found." },
        // A note on the last attempt, or the version confirmed, holds while the controller is
        // there to be described by it: unplugged, or in its loader, the line says what is so.
        { { hardware (true), outcome (ApplicationEngine::notSilentInTime) }, "Status: Not started: no recovery mode seen. Nothing was sent" },
        { { hardware (true), outcome (ApplicationEngine::notSilentInTime), hardware (false) }, "Device not found." },
        { found, confirmedLine },
        { { found[0], found[1], found[2], found[3], found[4], hardware (false) }, "Device not found." },
        { { found[0], found[1], found[2], found[3], found[4], version (0.0) }, "" },
    };

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        SCOPED_TRACE ("case " + std::to_string (i));

        // A fresh engine too: an engine never lets go of a listener.
        ScriptedMessageBoxes caseBoxes;
        // The boxes are declared before the component, so they outlive it at the end of each
        // round. The manager is shared by all cases, which do not depend on it because every
        // delivery is made by hand.
        const MainWindowComponent::Ptr c = new MainWindowComponent (new ApplicationEngine (manager), caseBoxes);

        for (const auto& deliver : cases[i].deliveries)
            deliver (*c);

        // The fixture's label() and status() read the fixture's own component, so the label of
        // this case's component has to be fetched here.
        const auto& line = *dynamic_cast<juce::Label*> (c->getChildComponent (statusLabel));
        EXPECT_EQ (line.getText(), cases[i].expected);

        // Whole on the line, neither squeezed nor cut.
        EXPECT_LE (line.getFont().getStringWidthFloat (line.getText()), (float) (line.getWidth() - line.getBorderSize().getLeftAndRight()));
    }
}

// The engine's own detection on a MIDI system that cannot be opened, and that opens later: the
// status line says why no device can be seen, on the lines it has, and then what it finds.
TEST_F (MainWindowComponentTest, WhileTheMidiSystemCannotBeOpenedTheStatusLineSaysSoAndWhy)
{
    // The three values are whether the system is open, the reason and the advice. The line is put
    // together as a fixed beginning, the reason, a full stop and the advice.
    system->setAvailability ({ false, "Permission denied", "See \"man halvorn-firmware-updater\"." });
    const juce::String closed ("The computer's MIDI system could not be opened: Permission denied. "
                               "See \"man halvorn-firmware-updater\".");

    // Nothing is delivered by hand here: the loop runs until the engine itself has noticed the
    // state and told the component. On a timeout the message shows the text that was there
    // instead.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return status() == closed; })) << status();
    EXPECT_FALSE (engine->getMidiSystemAvailability().isOpen);

    const auto& line = label (statusLabel);
    juce::AttributedString text;
    text.append (line.getText(), line.getFont());
    juce::TextLayout layout;
    // Wraps the text at the label's inner width, as the label has to do. With a font 15 pixels
    // high, two lines take 30 of the label's 40 pixels and fit, while three would need 45.
    layout.createLayout (text, (float) (line.getWidth() - line.getBorderSize().getLeftAndRight()));
    EXPECT_LE (layout.getNumLines() * line.getFont().getHeight(), (float) (line.getHeight() - line.getBorderSize().getTopAndBottom()))
        << "whole on the status line's lines";

    // A default-made availability stands for an open system, so the engine goes on to look for a
    // controller and, as none is plugged in, reports that.
    system->setAvailability ({});
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return status() == "Device not found."; })) << status();

    // During a run the status line belongs to the run.
    component->updateStatusChanged (ApplicationEngine::sendingFirmware);
    component->midiSystemAvailabilityChanged ({ false, "Permission denied", {} });
    EXPECT_EQ (status(), "Status: Sending App Firmware");
}

TEST_F (MainWindowComponentTest, TheVersionLineShowsTwoDecimalsOrNothing)
{
    // Zero stands for no known version and clears the number. It comes after two real versions so
    // that a number left over from before would be noticed, and is followed by others to show that
    // the line recovers.
    const std::pair<double, const char*> cases[] = {
        { 1.03, "Halvorn Control: 1.03" },
        { 1.5, "Halvorn Control: 1.50" },
        { 0.0, "Halvorn Control: " },
        { 1.05, "Halvorn Control: 1.05" },
        { 10.0, "Halvorn Control: 10.00" },
    };

    for (const auto& [version, expected] : cases)
    {
        component->firmwareVersionChanged (version);
        EXPECT_EQ (label (currentVersionLabel).getText(), expected);
    }

    // The version of the built-in firmware does not depend on the controller, so none of the
    // deliveries above may have touched this label.
    EXPECT_EQ (label (updateVersionLabel).getText(), "Halvorn Control: 1.05");
}

TEST_F (MainWindowComponentTest, CompletionFillsTheBarReenablesTheButtonAndSaysHowTheControllerRestarts)
{
    const juce::String normalMessage ("Your Halvorn will reset itself when ready to be used.");
    const juce::String emergencyMessage ("Press the blinking CUE button on the right deck to reset your Halvorn");

    // Puts the button in the state it has during an update. It starts out enabled, so without this
    // the next check would pass even if completion did nothing to the button.
    button().setEnabled (false);
    component->updateStatusChanged (ApplicationEngine::updateComplete);
    EXPECT_TRUE (button().isEnabled());
    EXPECT_NEAR (shownProgress(), 1.0, 0.003);

    // Progress delivered after completion still moves the bar. It also takes the bar away from
    // full, so that the next completion is seen to fill it again.
    component->updateProgressChanged (0.5);
    EXPECT_NEAR (shownProgress(), 0.5, 0.003);

    // An emergency run's completion; the next one is a normal run's again, and the label goes.
    ASSERT_TRUE (press (lowerCaseE));
    // Completion ends emergency mode, but the box it opens still has to speak of the CUE button.
    // The message is therefore chosen by the mode the run had, and the next completion, without
    // another key press, is a normal one.
    component->updateStatusChanged (ApplicationEngine::updateComplete);
    EXPECT_NEAR (shownProgress(), 1.0, 0.003);
    component->updateStatusChanged (ApplicationEngine::updateComplete);
    EXPECT_FALSE (child (emergencyLabel).isVisible());

    // One box for each of the three completions. The test stops here on another number, since the
    // list is read by index below.
    ASSERT_EQ (boxes.shown.size(), 3u);

    for (const auto& box : boxes.shown)
    {
        EXPECT_FALSE (box.asksOkCancel);
        EXPECT_EQ (box.icon, juce::MessageBoxIconType::NoIcon);
        EXPECT_EQ (box.title, "Firmware Update Complete");
        EXPECT_EQ (box.buttons, juce::StringArray ("OK"));
    }

    EXPECT_EQ (boxes.shown[0].message, normalMessage);
    EXPECT_EQ (boxes.shown[1].message, emergencyMessage);
    EXPECT_EQ (boxes.shown[2].message, normalMessage);
}

TEST_F (MainWindowComponentTest, AnErrorEmptiesTheBarReenablesTheButtonAndSaysSo)
{
    component->updateStatusChanged (ApplicationEngine::sendingFirmware);
    // Completion fills the bar so that the error can be seen to empty it. It also opens a box,
    // which is cleared away next so that the count further down covers the error alone.
    component->updateStatusChanged (ApplicationEngine::updateComplete);
    boxes.shown.clear();
    button().setEnabled (false);

    component->updateErrorOccurred (ApplicationEngine::deviceOffline);

    EXPECT_NEAR (shownProgress(), 0.0, 0.003);
    EXPECT_TRUE (button().isEnabled());

    // The box's words are fixed: the status line says what to do next, and keeps saying it
    // while the controller comes and goes, until the next update starts.
    const juce::String advice ("Status: Update Error: the controller went away during the update. Press Update Firmware to send it the firmware again.");
    EXPECT_EQ (status(), advice);
    // The engine goes back to idle after an error, and the controller may vanish and return. None
    // of these three deliveries may replace the advice, which ends with the next stage of a new
    // update.
    component->updateStatusChanged (ApplicationEngine::idle);
    component->hardwareDetectedChanged (false);
    component->hardwareDetectedChanged (true);
    EXPECT_EQ (status(), advice);
    component->updateStatusChanged (ApplicationEngine::erasingFirmware);
    EXPECT_EQ (status(), "Status: Erasing Current Firmware");

    ASSERT_EQ (boxes.shown.size(), 1u);
    const auto& box = boxes.shown.front();
    EXPECT_FALSE (box.asksOkCancel);
    EXPECT_EQ (box.icon, juce::MessageBoxIconType::NoIcon);
    EXPECT_EQ (box.title, "Update Error");
    EXPECT_EQ (box.message, "Update has been aborted due to an error. Please try the update again. "
                            "If you continue to receive this error, contact Customer Support.");
    EXPECT_EQ (box.buttons, juce::StringArray ("OK"));
}

//==============================================================================
TEST_F (MainWindowComponentTest, OnlyALowerCaseEWhileTheButtonIsEnabledSwitchesEmergencyMode)
{
    // Near misses and ordinary keys: the capital letter, an e without its typed character, another
    // letter, Escape and Return. Each must come back unconsumed, so that the window can still make
    // use of it.
    const juce::KeyPress otherKeys[] = { upperCaseE, juce::KeyPress ('e'), juce::KeyPress ('x', {}, 'x'),
                                         juce::KeyPress (juce::KeyPress::escapeKey), juce::KeyPress (juce::KeyPress::returnKey) };

    // Other keys go on to the window, where Tab moves the focus.
    for (const auto& key : otherKeys)
    {
        EXPECT_FALSE (press (key)) << key.getTextDescription();
        EXPECT_FALSE (child (emergencyLabel).isVisible()) << key.getTextDescription();
    }

    EXPECT_TRUE (press (lowerCaseE));
    EXPECT_TRUE (child (emergencyLabel).isVisible());
    EXPECT_TRUE (press (lowerCaseE));
    EXPECT_FALSE (child (emergencyLabel).isVisible());

    // While an update runs the button is disabled, and the key does nothing.
    button().setEnabled (false);
    // The key is consumed although it changes nothing, so a true result from press does not mean
    // that the mode was switched. The label is what shows the mode.
    EXPECT_TRUE (press (lowerCaseE));
    EXPECT_FALSE (child (emergencyLabel).isVisible());

    button().setEnabled (true);
    EXPECT_TRUE (press (lowerCaseE));
    EXPECT_TRUE (child (emergencyLabel).isVisible());
}

TEST_F (MainWindowComponentTest, WithNoControllerTheButtonEmptiesTheBarAndSaysSo)
{
    // Without this the loop run inside click() would also bring the engine's first progress and
    // status, and the bar could be emptied by them instead of by the button.
    deliverPending();
    // Fills the bar, since on an empty one nothing could be learned from the button emptying it.
    component->updateStatusChanged (ApplicationEngine::updateComplete);
    boxes.shown.clear();

    click();

    EXPECT_NEAR (shownProgress(), 0.0, 0.003);
    EXPECT_TRUE (button().isEnabled());
    ASSERT_EQ (boxes.shown.size(), 1u);

    const auto& box = boxes.shown.front();
    EXPECT_FALSE (box.asksOkCancel);
    EXPECT_EQ (box.icon, juce::MessageBoxIconType::NoIcon);
    EXPECT_EQ (box.title, "Error Detecting Device");
    EXPECT_EQ (box.message, "Verify your device is connected and try again.");
    EXPECT_EQ (box.buttons, juce::StringArray ("OK"));
}

TEST_F (MainWindowComponentTest, InEmergencyModeTheButtonAsksFirstAndCancelChangesNothing)
{
    deliverPending();
    component->updateStatusChanged (ApplicationEngine::updateComplete);
    boxes.shown.clear();
    ASSERT_TRUE (press (lowerCaseE));

    // The scripted boxes give this answer to each question: false stands for Cancel and true for
    // OK.
    boxes.answer = false;
    click();

    ASSERT_EQ (boxes.shown.size(), 1u);
    const auto& question = boxes.shown.front();
    EXPECT_TRUE (question.asksOkCancel);
    EXPECT_EQ (question.icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_EQ (question.title, "Halvorn Emergency Update");
    EXPECT_EQ (question.message, emergencyInstructions);
    EXPECT_EQ (question.buttons, juce::StringArray ("OK", "Cancel"));
    // The bar is still full from the completion above, so the cancelled question has not begun an
    // update. The button empties the bar only after OK, as the last check of this test shows.
    EXPECT_NEAR (shownProgress(), 1.0, 0.003);

    boxes.answer = true;
    click();

    // The list has grown over both clicks: the question that was cancelled, the same question
    // again, and the error that follows OK when no controller is there. That the second click asks
    // at all shows that Cancel left emergency mode on.
    EXPECT_EQ (boxes.titles(), juce::StringArray ("Halvorn Emergency Update", "Halvorn Emergency Update", "Error Detecting Device"));
    EXPECT_NEAR (shownProgress(), 0.0, 0.003);
}

//==============================================================================
namespace
{
    /** The component on a real engine in front of an emulated controller, with the message
        loop running as in the program.
    */
    struct MainWindowComponentWithController : public MainWindowComponentTest
    {
        MainWindowComponentWithController()
        {
            // The base fixture has already built the engine by now, so the controller appears to
            // it as one that is plugged in while the program runs.
            controller.plugIn();
        }

        ~MainWindowComponentWithController() override
        {
            // The controller is a member of this derived class and would be destroyed before the
            // members of the base. Letting go of the component, the engine and the manager here,
            // from the user to the used, ends the fixture's hold on them while the emulated
            // controller still exists.
            component = nullptr;
            engine = nullptr;
            manager = nullptr;
        }

        bool waitUntilShowsVersion()
        {
            // 1.03 is the version the emulated controller reports unless a test sets another.
            // Waiting for the label rather than for the engine makes sure that the notification
            // has reached the window.
            return MessageLoop::runUntil ([this] { return label (currentVersionLabel).getText() == "Halvorn Control: 1.03"; });
        }

        int numUpdateModeCommands() const
        {
            int count = 0;

            // Compares the raw bytes of each message received so far with the command as the
            // firmware module builds it. The count covers the controller's whole life, so a test
            // with two updates has to allow for the first.
            for (const auto& r : controller.getReceived())
                if (juce::Array<juce::uint8> (r.message.getRawData(), r.message.getRawDataSize()) == BuiltInFirmware::createUpdateModeCommand())
                    ++count;

            return count;
        }

        EmulatedController controller { system };
    };
}

TEST_F (MainWindowComponentWithController, ShowsTheControllerAndStartsANormalUpdate)
{
    ASSERT_TRUE (waitUntilShowsVersion());

    const auto& led = dynamic_cast<juce::ImageComponent&> (child (hardwareLed));
    // The light and the version come as separate notifications, so seeing the version does not
    // mean that the light has been set. It gets its own wait.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return led.getBounds() == juce::Rectangle<int> (20, 370, 12, 12); }));
    EXPECT_GT (centreOf (led.getImage()).getGreen(), centreOf (led.getImage()).getRed() + 50);
    EXPECT_EQ (status(), "");

    click();
    EXPECT_EQ (numUpdateModeCommands(), 1);
    EXPECT_FALSE (button().isEnabled());
    // The engine's state changes with the click itself, while the status line follows with a later
    // delivery. The state can be checked at once, but the text has to be waited for.
    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::erasingFirmware);

    ASSERT_TRUE (MessageLoop::runUntil ([this] { return status() == "Status: Erasing Current Firmware"; }));
    EXPECT_TRUE (boxes.shown.empty());

    // The key is dead while the update runs.
    EXPECT_TRUE (press (lowerCaseE));
    EXPECT_FALSE (child (emergencyLabel).isVisible());
}

TEST_F (MainWindowComponentWithController, TheEmergencyKeySwitchesTheEnginesUpdateToo)
{
    ASSERT_TRUE (waitUntilShowsVersion());
    // By now the controller has already received messages, as the engine has asked for its
    // version. Later checks therefore compare with this number and not with zero.
    const auto receivedBefore = controller.getReceived().size();

    ASSERT_TRUE (press (lowerCaseE));
    boxes.answer = false;
    click();

    EXPECT_EQ (boxes.titles(), juce::StringArray ("Halvorn Emergency Update"));
    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::idle);
    EXPECT_TRUE (button().isEnabled());
    EXPECT_EQ (controller.getReceived().size(), receivedBefore);

    boxes.answer = true;
    // Runs while the box is open, before its answer is returned. It is set after the cancelled
    // click, so it applies to the second one only. An ASSERT in here leaves just this function,
    // and the test body goes on.
    boxes.whileOpen = [this]
    {
        controller.unplug();
        // The loss has to be noticed before the controller is powered on again. Without this wait
        // the port could vanish and return between two looks of the engine, and the restart would
        // not be seen at all.
        ASSERT_TRUE (MessageLoop::runUntil ([this] { return status() == "Device not found."; }));
        controller.powerOnInRecoveryMode();
        ASSERT_TRUE (MessageLoop::runUntil ([this] { return status() == ""; }));
    };
    click();

    // Emergency form: no update-mode command, the image follows at once.
    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::erasingFirmware);
    EXPECT_FALSE (button().isEnabled());
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return controller.getReceived().size() > receivedBefore; }));
    EXPECT_EQ (numUpdateModeCommands(), 0);
}

TEST_F (MainWindowComponentWithController, TheEmergencyKeyPressedTwiceLeavesTheNormalUpdate)
{
    ASSERT_TRUE (waitUntilShowsVersion());

    ASSERT_TRUE (press (lowerCaseE));
    // The second press takes back the first, in the engine as well as in the window: the click
    // below opens no question and sends the update-mode command of a normal update.
    ASSERT_TRUE (press (lowerCaseE));
    click();

    EXPECT_TRUE (boxes.shown.empty());
    EXPECT_EQ (numUpdateModeCommands(), 1);
    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::erasingFirmware);
}

// The box tells the user to restart the controller in its recovery mode while it is open; the
// loss of the port that this causes must not turn the confirmed update into a normal one.
TEST_F (MainWindowComponentWithController, AnEmergencyUpdateStaysOneWhenTheControllerRestartsWhileTheBoxIsOpen)
{
    ASSERT_TRUE (waitUntilShowsVersion());
    ASSERT_TRUE (press (lowerCaseE));

    boxes.answer = true;
    boxes.whileOpen = [this]
    {
        controller.unplug();
        ASSERT_TRUE (MessageLoop::runUntil ([this] { return status() == "Device not found."; }));
        controller.powerOnInRecoveryMode();
        ASSERT_TRUE (MessageLoop::runUntil ([this] { return status() == ""; }));
    };

    // Taken before the click, because the whole restart happens inside it, while the box is open.
    // What arrives afterwards counts as growth over this number.
    const auto receivedBefore = controller.getReceived().size();
    click();

    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::erasingFirmware);
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return controller.getReceived().size() > receivedBefore; }));
    EXPECT_EQ (numUpdateModeCommands(), 0) << "a controller in its recovery mode gets the image without the command";
}

TEST_F (MainWindowComponentWithController, TheSameVersionAsTheBuiltInOneIsWrittenAgainOnlyWhenTheUserSaysSo)
{
    controller.unplug();
    // The version is changed while the controller is unplugged, so that the engine reads it afresh
    // on return. The three numbers 1, 0, 5 are shown as 1.05, the same as the built-in version.
    controller.setVersion ({ 1, 0, 5 });
    controller.plugIn();
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return label (currentVersionLabel).getText() == "Halvorn Control: 1.05"; }));
    const auto receivedBefore = controller.getReceived().size();

    boxes.answer = false;
    click();

    ASSERT_EQ (boxes.shown.size(), 1u);
    const auto& question = boxes.shown.front();
    EXPECT_TRUE (question.asksOkCancel);
    EXPECT_EQ (question.title, "Firmware Already Current");
    EXPECT_TRUE (question.message.contains ("already runs Halvorn Control: 1.05")) << question.message;
    EXPECT_EQ (question.buttons, juce::StringArray ("Update Again", "Cancel"));
    // Cancel is the default, so confirming the box without choosing does not write the firmware a
    // second time.
    EXPECT_EQ (question.defaultButton, MessageBoxes::DefaultButton::cancel);

    // Gives anything the click may have posted a chance to go out before the count is compared.
    MessageLoop::dispatchPending();
    EXPECT_EQ (controller.getReceived().size(), receivedBefore) << "Cancel sends nothing";
    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::idle);
    EXPECT_TRUE (button().isEnabled());

    boxes.answer = true;
    click();
    EXPECT_EQ (numUpdateModeCommands(), 1);
    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::erasingFirmware);
}

// An older one (1.03, as the fixture plugs it in) is updated at once too: see
// ShowsTheControllerAndStartsANormalUpdate.
TEST_F (MainWindowComponentWithController, ANewerVersionIsUpdatedWithoutAQuestion)
{
    controller.unplug();
    // Shown as 1.06, one step above the built-in 1.05. The question is asked for an equal version
    // and not for a higher one.
    controller.setVersion ({ 1, 0, 6 });
    controller.plugIn();
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return label (currentVersionLabel).getText() == "Halvorn Control: 1.06"; }));

    click();

    EXPECT_TRUE (boxes.shown.empty());
    EXPECT_EQ (numUpdateModeCommands(), 1);
    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::erasingFirmware);
}

//==============================================================================
TEST_F (MainWindowComponentTest, EachNewStatusLineIsAnnouncedOnce)
{
    juce::StringArray announced;
    // Takes the place of the component's way of speaking to a screen reader, so the test can
    // collect the texts without one.
    component->setAnnouncer ([&] (const juce::String& text) { announced.add (text); });

    // Seven deliveries lead to four announcements. The controller being found and the return to
    // idle leave the line empty, and an empty line is not spoken; the second erasing status
    // repeats the line that is already there.
    component->hardwareDetectedChanged (false);
    component->hardwareDetectedChanged (true);
    component->updateStatusChanged (ApplicationEngine::erasingFirmware);
    component->updateStatusChanged (ApplicationEngine::erasingFirmware);
    component->updatePortWaitChanged (ApplicationEngine::deviceNotListed);
    component->updateStatusChanged (ApplicationEngine::idle);
    component->updateErrorOccurred (ApplicationEngine::deviceOffline);

    EXPECT_EQ (announced, juce::StringArray ("Device not found.",
                                             "Status: Erasing Current Firmware",
                                             "Status: Waiting for the controller to come back",
                                             "Status: Update Error: the controller went away during the update. Press Update Firmware to send it the firmware again."));
}

TEST_F (MainWindowComponentTest, ScreenReadersFindATitleDescriptionAndRoleForEachControlAndPicture)
{
    if (! Display::isAvailable())
        GTEST_SKIP() << "the framework's accessibility handlers need a window";

    // Gives the component a native window, without which getAccessibilityHandler returns null for
    // it and its children.
    component->addToDesktop (0);
    component->hardwareDetectedChanged (true);

    struct Expected
    {
        Child child;
        juce::AccessibilityRole role;
        const char* title;
        const char* description; // nullptr: any, but not empty
    };

    // A label's title is its text, so the status line's is empty here: a controller is present and
    // nothing runs. Its description must still say something, or a screen reader would meet a
    // nameless element.
    const Expected expected[] = {
        { updateButton, juce::AccessibilityRole::button, "Update Firmware", "Writes the built-in firmware, Halvorn Control: 1.05, to the controller" },
        { hardwareLed, juce::AccessibilityRole::image, "Controller", "Connected" },
        { progressBar, juce::AccessibilityRole::progressBar, "Update progress", nullptr },
        { statusLabel, juce::AccessibilityRole::label, "", nullptr },
        { currentVersionLabel, juce::AccessibilityRole::label, "Halvorn Control: ", nullptr },
        { updateVersionLabel, juce::AccessibilityRole::label, "Halvorn Control: 1.05", nullptr },
    };

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.title);
        auto* handler = child (e.child).getAccessibilityHandler();
        // The handler is used right below, so a missing one has to end the test here.
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getRole(), e.role);
        EXPECT_EQ (handler->getTitle(), e.title);

        if (e.description != nullptr)
            EXPECT_EQ (handler->getDescription(), e.description);
        else
            EXPECT_TRUE (handler->getDescription().isNotEmpty());
    }

    // The picture behind is decoration.
    EXPECT_EQ (child (backgroundImage).getAccessibilityHandler(), nullptr);

    // The light's state, in words.
    component->hardwareDetectedChanged (false);
    // The handler is fetched again and read after the change, so this also shows that the
    // description follows the state and is not fixed when the handler is made.
    EXPECT_EQ (child (hardwareLed).getAccessibilityHandler()->getDescription(), "Not connected");

    // The button says what it does in emergency mode, and the window how to get there.
    ASSERT_TRUE (press (lowerCaseE));
    EXPECT_TRUE (child (updateButton).getAccessibilityHandler()->getDescription().startsWith ("Emergency update"));
    EXPECT_TRUE (component->getAccessibilityHandler()->getDescription().contains ("Press e"));

    // The keyboard: the window holds the focus, and Tab reaches the button.
    EXPECT_TRUE (component->getWantsKeyboardFocus());
    EXPECT_TRUE (button().getWantsKeyboardFocus());
    // Undoes addToDesktop before the fixture is torn down, so the native window does not outlive
    // the test body.
    component->removeFromDesktop();
}

// Another program connected to send to the controller: the update waits for it to go, names it,
// and can be cancelled with nothing sent; once it has gone the update starts by itself.
TEST_F (MainWindowComponentWithController, AnUpdateWaitsForOtherProgramsToGoAndCanBeCancelled)
{
    ASSERT_TRUE (waitUntilShowsVersion());
    // Takes the digits after the first hyphen of the port's identifier, so one that ended in "-7"
    // would give 7. The emulated controller's port is the first in the list because nothing else
    // has been added.
    const auto controllerOutput = system->getOutputs().getFirst().identifier.fromFirstOccurrenceOf ("-", false, false).getIntValue();
    auto& cancel = dynamic_cast<juce::Button&> (child (cancelButton));
    const juce::String waiting ("Status: Waiting: close \"Deck Mixer\", connected to your Halvorn. The update starts once it has gone");

    // The order of the two rounds matters. The cancelled one sends nothing, so the command count
    // is still 0 when the second begins, and that one can wait for exactly 1.
    for (const auto cancelled : { true, false })
    {
        SCOPED_TRACE (cancelled ? "cancelled" : "waited for");
        system->setOtherSenders (controllerOutput, { OtherSender ("Deck Mixer") });
        click();

        ASSERT_TRUE (MessageLoop::runUntil ([&] { return status() == waiting; })) << status();
        EXPECT_TRUE (cancel.isVisible());
        EXPECT_FALSE (button().isEnabled());
        // The condition is never true, so this simply keeps the loop running for the given time,
        // and its result is dropped. Two check periods let the engine look at the other senders
        // again and still hold back.
        MessageLoop::runUntil ([] { return false; }, 2 * FirmwareSysexSender::otherSendersCheckMs);
        EXPECT_EQ (numUpdateModeCommands(), 0);

        if (cancelled)
        {
            // click() presses the update button, so the cancel button is triggered directly here,
            // with its own run of the loop to deliver the click.
            cancel.triggerClick();
            MessageLoop::dispatchPending();
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return status() == "Status: Update cancelled: nothing was sent to your Halvorn"; }))
                << status();
            EXPECT_FALSE (cancel.isVisible());
            EXPECT_TRUE (button().isEnabled());
            EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::idle);
            // The other program is still connected here. After two more check periods a run that
            // had merely been hidden, and not ended, would have had time to act.
            MessageLoop::runUntil ([] { return false; }, 2 * FirmwareSysexSender::otherSendersCheckMs);
            EXPECT_EQ (numUpdateModeCommands(), 0);
            // The version is not shown during an update. Waiting for it here makes sure that the
            // second round starts from the same state as the first.
            ASSERT_TRUE (waitUntilShowsVersion());
        }
        else
        {
            system->setOtherSenders (controllerOutput, {});
            // No click comes before this: the update that was waiting goes on by itself once the
            // list of other senders is empty.
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return numUpdateModeCommands() == 1; }));
            ASSERT_TRUE (MessageLoop::runUntil ([&] { return status() == "Status: Erasing Current Firmware"; })) << status();
            EXPECT_FALSE (cancel.isVisible());
        }
    }

    EXPECT_TRUE (boxes.shown.empty());
}

// What the status line says of each kind of program on the controller's port, while the run waits
// for it and once the transfer has begun: the sound server and JACK's bridge cannot be closed as a
// program can, and every name is shown escaped.
TEST_F (MainWindowComponentTest, TheStatusLineSaysWhatToDoAboutEachKindOfProgramOnThePort)
{
    using Kind = OtherSender::Kind;
    // The arguments are the name on the port, the program behind it and the kind. The kind decides
    // the advice; for the sound server the program's name is not repeated in the line.
    const OtherSender pipeWire ("PipeWire-RT-Event", "pipewire", Kind::soundServer);
    const OtherSender jack ("a2jmidid", {}, Kind::jackBridge);

    const struct
    {
        OtherSenders senders;
        juce::String waiting, during;
    } cases[] {
        { { OtherSender ("Deck Mixer", "mixxx") },
          "Status: Waiting: close \"Deck Mixer\" (program \"mixxx\"), connected to your Halvorn. The update starts once it has gone",
          "Status: Close \"Deck Mixer\" (program \"mixxx\"): it connected to your Halvorn during the update. The update goes on" },
        { { pipeWire },
          "Status: Waiting: \"PipeWire-RT-Event\" is the desktop's sound server (PipeWire), passing on MIDI for a program: close music "
          "and DJ programs, and it lets go within seconds",
          "Status: \"PipeWire-RT-Event\" is the desktop's sound server (PipeWire), passing on MIDI for a program: close music and DJ "
          "programs, and it lets go within seconds. The update goes on" },
        { { jack },
          "Status: Waiting: \"a2jmidid\" is JACK's MIDI bridge: stop it with a2j_control --stop, or close the JACK control program or "
          "terminal that started it",
          "Status: \"a2jmidid\" is JACK's MIDI bridge: stop it with a2j_control --stop, or close the JACK control program or terminal "
          "that started it. The update goes on" },
        { { OtherSender ("\x1b[2K\rDeck", juce::CharPointer_UTF8 ("\xe2\x80\xae" "xim")), pipeWire },
          "Status: Waiting: close \"\\x1B[2K\\x0DDeck\" (program \"\\u202Exim\"). \"PipeWire-RT-Event\" is the desktop's sound server "
          "(PipeWire), passing on MIDI for a program: close music and DJ programs, and it lets go within seconds",
          "Status: Close \"\\x1B[2K\\x0DDeck\" (program \"\\u202Exim\"). \"PipeWire-RT-Event\" is the desktop's sound server "
          "(PipeWire), passing on MIDI for a program: close music and DJ programs, and it lets go within seconds. The update goes on" },
    };

    for (const auto& c : cases)
    {
        // One component serves all cases, so every round sets status, wait and senders anew, in
        // the order in which the engine delivers them. The erasing status takes the line out of
        // the previous round's transfer.
        component->updateStatusChanged (ApplicationEngine::erasingFirmware);
        component->updatePortWaitChanged (ApplicationEngine::otherSendersConnected);
        component->updateOtherSendersChanged (c.senders);
        EXPECT_EQ (status(), c.waiting);

        component->updateStatusChanged (ApplicationEngine::sendingFirmware);
        component->updatePortWaitChanged (ApplicationEngine::notWaiting);
        // The same senders are delivered again, now with no wait in force. The line has to change
        // from a condition for starting to a remark, since the transfer is not held up by them any
        // more.
        component->updateOtherSendersChanged (c.senders);
        EXPECT_EQ (status(), c.during);
    }
}

// A second controller listed: Update Firmware starts nothing and says to unplug the others.
TEST_F (MainWindowComponentWithController, WithASecondControllerTheButtonStartsNothingAndSaysToUnplugIt)
{
    ASSERT_TRUE (waitUntilShowsVersion());
    // A second output with the product's port name is enough to count as another controller; no
    // second emulated device is needed.
    system->addOutput (productPortName);

    click();
    // Keeps the loop running for 300 ms, so that an update started late, or a change of the status
    // line, would show up in the checks below.
    MessageLoop::runUntil ([] { return false; }, 300);

    EXPECT_EQ (numUpdateModeCommands(), 0);
    EXPECT_TRUE (button().isEnabled());
    EXPECT_EQ (status(), "Status: Several Halvorns are connected: unplug all but the one to update");
    ASSERT_EQ (boxes.shown.size(), 1u);
    EXPECT_EQ (boxes.shown[0].title, "Several Controllers Connected");
    EXPECT_EQ (boxes.shown[0].message, "More than one Halvorn is connected, and the update would go to all of them. "
                                       "Unplug all but the one to update, then press Update Firmware again.");
}

//==============================================================================
// Each part of the window tells of the engine's state as last delivered, whichever delivery came
// last: the light, the version, the button, the cancel button and the emergency words.
TEST_F (MainWindowComponentTest, EachPartShownFollowsTheEnginesState)
{
    using Delivery = std::function<void (MainWindowComponent&)>;
    const auto statusOf = [] (int s) { return Delivery ([s] (MainWindowComponent& c) { c.updateStatusChanged (s); }); };
    const auto hardware = [] (bool d) { return Delivery ([d] (MainWindowComponent& c) { c.hardwareDetectedChanged (d); }); };
    const auto waitOf = [] (int w) { return Delivery ([w] (MainWindowComponent& c) { c.updatePortWaitChanged (w); }); };
    const auto version = [] (double v) { return Delivery ([v] (MainWindowComponent& c) { c.firmwareVersionChanged (v); }); };
    const Delivery emergencyKey = [] (MainWindowComponent& c) { c.keyPressed (lowerCaseE, &c); };

    struct Case
    {
        const char* what;
        std::vector<Delivery> deliveries;
        bool green;
        const char* version;
        bool buttonEnabled, cancelVisible, emergencyWords;
    };

    const auto notListed = ApplicationEngine::deviceNotListed;
    const auto others = ApplicationEngine::otherSendersConnected;

    // The version is hidden from the first stage on and comes back after a failure without being
    // delivered again, so the component must remember it. A wait for an unlisted controller turns
    // the light red although the last hardware notification said it was found, and the end of that
    // wait turns it green again. The cancel button shows while the run waits for other programs
    // and at no other time.
    const Case cases[] = {
        { "found", { hardware (true), version (1.03) }, true, "Halvorn Control: 1.03", true, false, false },
        { "erasing: the version it reported is being replaced", { hardware (true), version (1.03), statusOf (1) }, true, "Halvorn Control: ", false, false, false },
        { "sending", { hardware (true), version (1.03), statusOf (2) }, true, "Halvorn Control: ", false, false, false },
        { "unplugged during the erase wait", { hardware (true), version (1.03), statusOf (1), waitOf (notListed) }, false, "Halvorn Control: ", false, false, false },
        { "back before the first slice", { hardware (true), statusOf (1), waitOf (notListed), statusOf (2), waitOf (0) }, true, "Halvorn Control: ", false, false, false },
        { "waiting for other programs", { hardware (true), statusOf (1), waitOf (others) }, true, "Halvorn Control: ", false, true, false },
        { "they went", { hardware (true), statusOf (1), waitOf (others), statusOf (1), waitOf (0) }, true, "Halvorn Control: ", false, false, false },
        { "failed", { hardware (true), version (1.03), statusOf (2), statusOf (0) }, true, "Halvorn Control: 1.03", true, false, false },
        { "emergency mode on", { emergencyKey }, false, "Halvorn Control: ", true, false, true },
        { "emergency update complete: the mode has ended", { emergencyKey, statusOf (1), statusOf (3) }, false, "Halvorn Control: ", true, false, false },
        { "so the next e shows", { emergencyKey, statusOf (1), statusOf (3), emergencyKey }, false, "Halvorn Control: ", true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScriptedMessageBoxes caseBoxes;
        const MainWindowComponent::Ptr w = new MainWindowComponent (new ApplicationEngine (manager), caseBoxes);

        for (const auto& deliver : c.deliveries)
            deliver (*w);

        const auto& led = *dynamic_cast<juce::ImageComponent*> (w->getChildComponent (hardwareLed));

        // Before the first hardware notification the light has no picture to look at. No picture
        // counts as not green, which is what the cases that only use the key expect.
        if (led.getImage().isValid())
            EXPECT_EQ (centreOf (led.getImage()).getGreen() > centreOf (led.getImage()).getRed(), c.green);
        else
            EXPECT_FALSE (c.green);

        EXPECT_EQ (dynamic_cast<juce::Label*> (w->getChildComponent (currentVersionLabel))->getText(), c.version);
        EXPECT_EQ (w->getChildComponent (updateButton)->isEnabled(), c.buttonEnabled);
        EXPECT_EQ (w->getChildComponent (cancelButton)->isVisible(), c.cancelVisible);
        EXPECT_EQ (w->getChildComponent (emergencyLabel)->isVisible(), c.emergencyWords);
    }
}

// The engine's deliveries in its own order: progress, status, port wait, other programs. A line
// that stays the same is announced once, however often the deliveries repeat.
TEST_F (MainWindowComponentTest, EachStatusLineIsAnnouncedOnceHoweverOftenItIsDelivered)
{
    // Makes one full round of deliveries. Between its calls the component briefly holds a new
    // status with the old senders, or a wait whose senders are not known yet, and none of these
    // moments may be announced.
    const auto deliver = [] (MainWindowComponent& c, int status, int portWait, const OtherSenders& others)
    {
        c.updateProgressChanged (0.5);
        c.updateStatusChanged (status);
        c.updatePortWaitChanged (portWait);
        c.updateOtherSendersChanged (others);
    };

    const OtherSenders mixer { OtherSender ("Deck Mixer") };

    struct Case
    {
        const char* what;
        std::function<void (MainWindowComponent&)> run;
        juce::StringArray announced;
    };

    const Case cases[] = {
        { "a program connected during the transfer, then every slice",
          [&] (MainWindowComponent& c)
          {
              // The first slice goes out with no other program connected, so the plain sending
              // line is announced once before the program appears.
              deliver (c, ApplicationEngine::sendingFirmware, ApplicationEngine::notWaiting, {});

              // Every round delivers the sending status again before the senders. If the line fell
              // back to "Status: Sending App Firmware" in between, both texts would be announced
              // 39 times instead of once.
              for (int slice = 0; slice < 39; ++slice)
                  deliver (c, ApplicationEngine::sendingFirmware, ApplicationEngine::notWaiting, mixer);
          },
          { "Status: Sending App Firmware",
            "Status: Close \"Deck Mixer\": it connected to your Halvorn during the update. The update goes on" } },
        { "the wait for a program to go, told again with every check",
          [&] (MainWindowComponent& c)
          {
              // The erasing status of the first round comes before its wait and is announced as a
              // line of its own. In the next four rounds it arrives while the wait is known, so it
              // must not bring the erasing line back.
              for (int check = 0; check < 5; ++check)
                  deliver (c, ApplicationEngine::erasingFirmware, ApplicationEngine::otherSendersConnected, mixer);
          },
          { "Status: Erasing Current Firmware",
            "Status: Waiting: close \"Deck Mixer\", connected to your Halvorn. The update starts once it has gone" } },
        { "several controllers came back",
          [] (MainWindowComponent& c)
          {
              c.updateStatusChanged (ApplicationEngine::updateComplete);
              c.updateConfirmationChanged (ApplicationEngine::severalReturned);
              // Completion is delivered a second time after the finding that several controllers
              // returned. The finding has to stay on the line, so no third announcement is
              // expected.
              c.updateStatusChanged (ApplicationEngine::updateComplete);
          },
          { "Status: Update Complete",
            "Status: Not Confirmed: Several Halvorns are connected: unplug all but the one to update" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScriptedMessageBoxes caseBoxes;
        const MainWindowComponent::Ptr w = new MainWindowComponent (new ApplicationEngine (manager), caseBoxes);
        juce::StringArray announced;
        // Set before the first delivery, so the list holds everything the component announces in
        // this case.
        w->setAnnouncer ([&] (const juce::String& text) { announced.add (text); });

        c.run (*w);
        EXPECT_EQ (announced, c.announced);
    }
}

// On a computer whose MIDI system cannot be opened, the button says why nothing can be updated,
// and the status line keeps the reason while the engine retries.
TEST_F (MainWindowComponentTest, WithTheMidiSystemClosedTheButtonKeepsTheReason)
{
    system->setAvailability ({ false, "Permission denied", "See \"man halvorn-firmware-updater\"." });
    const juce::String closed ("The computer's MIDI system could not be opened: Permission denied. "
                               "See \"man halvorn-firmware-updater\".");
    // The click must come after the engine has reported the closed system, or the button would
    // have no reason to give.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return status() == closed; })) << status();

    click();
    // Time for the engine to try again. A retry that fails must not replace the reason with
    // "Device not found." or an empty line.
    MessageLoop::runUntil ([] { return false; }, 300);

    EXPECT_EQ (status(), closed);
    ASSERT_EQ (boxes.shown.size(), 1u);
    EXPECT_EQ (boxes.shown[0].title, "MIDI System Not Available");
    // The box uses the same reason and advice as the status line, but puts "Nothing was sent."
    // between the two.
    EXPECT_EQ (boxes.shown[0].message, "The computer's MIDI system could not be opened: Permission denied. Nothing was sent. "
                                       "See \"man halvorn-firmware-updater\".");
}

// An emergency update needs the controller in its recovery mode, where it gives no version: one
// that still reports its version runs its firmware, which would ignore the image.
TEST_F (MainWindowComponentWithController, AnEmergencyUpdateOfAControllerThatReportsItsVersionSendsNothing)
{
    // The version has to be known first, because a reported version is what makes the engine
    // refuse the emergency update.
    ASSERT_TRUE (waitUntilShowsVersion());
    ASSERT_TRUE (press (lowerCaseE));
    const auto receivedBefore = controller.getReceived().size();

    boxes.answer = true;
    click();
    MessageLoop::runUntil ([] { return false; }, 300);

    EXPECT_EQ (controller.getReceived().size(), receivedBefore) << "nothing sent";
    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::idle);
    // The engine keeps the reason for the refusal beside its idle status, so the window can tell
    // this from an update that was never asked for.
    EXPECT_EQ (engine->getStartRefusal(), ApplicationEngine::notInRecoveryMode);
    EXPECT_TRUE (button().isEnabled());
    EXPECT_EQ (status(), "Status: Not started: your Halvorn reports Halvorn Control: 1.03, so it is not in its recovery mode. Nothing was sent");
    // Two boxes: the question, answered with OK, and then the refusal, which repeats the steps for
    // starting the recovery mode. The test stops on another list, as the second entry is read
    // next.
    ASSERT_EQ (boxes.titles(), juce::StringArray ("Halvorn Emergency Update", "Not In Recovery Mode"));
    EXPECT_TRUE (boxes.shown[1].message.startsWith ("Your Halvorn reports Halvorn Control: 1.03: its firmware runs")) << boxes.shown[1].message;
    EXPECT_TRUE (boxes.shown[1].message.contains ("1. Power Halvorn while holding LOAD A + LOAD B + FWD"));
}

// A transfer cut by the cable leaves the controller in its loader: listed, but silent. The next
// press of the button leads down the emergency path, whose end is the CUE button.
TEST_F (MainWindowComponentWithController, AfterAnErrorASilentControllerIsUpdatedInItsLoadersForm)
{
    // On a shortened clock, alone in front of the controller.
    component = nullptr;
    engine = nullptr;
    ScriptedMessageBoxes fastBoxes;
    const ApplicationEngine::Ptr fastEngine = new ApplicationEngine (manager, 0.05);
    const MainWindowComponent::Ptr w = new MainWindowComponent (fastEngine, fastBoxes);
    // The fixture's component has been released, so button(), click() and status() cannot be used
    // in this test. The new window's button is kept here instead.
    auto& updateFirmware = dynamic_cast<juce::Button&> (*w->getChildComponent (updateButton));

    const auto numSlices = [this]
    {
        int count = 0;

        // A slice is told by its size alone: any message of more than 100 bytes counts.
        for (const auto& r : controller.getReceived())
            if (r.message.getRawDataSize() > 100)
                ++count;

        return count;
    };

    // The first update has to be a normal one, and for that the controller's version must have
    // been read before the button is pressed.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return fastEngine->getFirmwareVersionBytes().known; }));
    updateFirmware.triggerClick();
    // At least three slices have arrived, so the cable is pulled in the middle of the transfer and
    // the controller is left without a whole firmware.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return numSlices() >= 3; }));

    controller.unplug();
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return fastBoxes.titles().contains ("Update Error"); }));
    // The error box alone does not show that the engine has given up the port. Plugging in waits
    // for the empty port name, so that the return is seen as a new arrival.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return fastEngine->getDevicePortName().isEmpty(); }));
    controller.plugIn();
    // The controller is listed again but has not answered with a version. This is the state that
    // makes the next click offer the emergency update.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return fastEngine->isControllerSilent(); }));
    ASSERT_EQ (controller.getState(), EmulatedController::State::loader);
    EXPECT_EQ (numUpdateModeCommands(), 1);

    fastBoxes.answer = true;
    // The messages of the broken first transfer are still in the list, so the second one is
    // measured by three slices more than this.
    const auto slicesBefore = numSlices();
    updateFirmware.triggerClick();
    MessageLoop::dispatchPending();

    // The emergency key was not pressed in this test: the question comes from the controller's
    // silence after an error. Its text differs from emergencyInstructions, since the controller is
    // already in its loader and needs no restart.
    ASSERT_EQ (fastBoxes.titles(), juce::StringArray ("Update Error", "Halvorn Emergency Update"));
    EXPECT_EQ (fastBoxes.shown[1].message, "Your Halvorn is connected but reports no version: after the error it waits in its "
                                           "loader for new firmware, which it takes only as an emergency update.\n\n"
                                           "Press OK to send it now. Once it is complete, your Halvorn resets itself; if "
                                           "the CUE button on the right deck blinks instead, press it.");
    EXPECT_EQ (fastEngine->getUpdateStatus(), ApplicationEngine::erasingFirmware);
    EXPECT_TRUE (w->getChildComponent (emergencyLabel)->isVisible());
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return numSlices() >= slicesBefore + 3; }));
    // The one command belongs to the first update. A second would mean that the loader had been
    // sent the normal form.
    EXPECT_EQ (numUpdateModeCommands(), 1) << "the loader's form: the image without the command";

    // A loader entered by the update-mode command resets itself; one started in its recovery
    // mode meanwhile waits for CUE: its end says both.
    w->updateStatusChanged (ApplicationEngine::updateComplete);
    EXPECT_EQ (fastBoxes.shown.back().message, "Your Halvorn will reset itself when ready to be used. If the CUE button on the "
                                                "right deck blinks instead, press it to reset your Halvorn.");
}

// A controller that is late (its CUE button pressed after the wait) and then reports the built-in
// version: the warning gives way to the truth, on the line and in a box.
TEST_F (MainWindowComponentWithController, ANotConfirmedUpdateGivesWayOnceTheBuiltInVersionIsRead)
{
    // Takes the engine's first idle status out of the queue. Left there, it would be delivered
    // during the waiting below and come on top of the states that are set by hand.
    deliverPending();
    component->updateStatusChanged (ApplicationEngine::updateComplete);
    component->updateConfirmationChanged (ApplicationEngine::didNotReturn);
    EXPECT_EQ (status(), "Status: Not Confirmed: the firmware may not have been written whole; try an emergency update");

    controller.unplug();
    controller.setVersion ({ 1, 0, 5 });
    controller.plugIn();
    ASSERT_TRUE (MessageLoop::runUntil ([this] { return label (currentVersionLabel).getText() == "Halvorn Control: 1.05"; }));

    // The version alone decides nothing here: the engine knows whether it is the updated
    // controller's, and says so.
    EXPECT_EQ (status(), "Status: Not Confirmed: the firmware may not have been written whole; try an emergency update");
    // The engine's verdict is given by hand here, because the completed update was too. It changes
    // the line and opens the box that the version label could not bring about by itself.
    component->updateConfirmationChanged (ApplicationEngine::confirmed);

    EXPECT_EQ (status(), "Status: Update Complete: the controller reports Halvorn Control: 1.05");
    // The first and the last box share a title but not their text: the first comes with
    // completion, the last with the confirmation and names the version that was read.
    EXPECT_EQ (boxes.titles(), juce::StringArray ("Firmware Update Complete", "Firmware Not Confirmed", "Firmware Update Complete"));
    EXPECT_EQ (boxes.shown.back().message, "Your Halvorn now reports Halvorn Control: 1.05: the firmware was written whole.");
}
