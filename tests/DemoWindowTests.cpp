// The demo program in a real window on an X server of the test's own: what a user would see,
// and a real pointer click. Judged by the window's pixels and by the program's MIDI trace.

#include "emulator/EmulatedControllerComponent.h"
#include "emulator/VirtualMidiSystem.h"
#include "support/MessageLoop.h"
#include "support/PrivateDisplay.h"
#include "support/ScriptedMessageBoxes.h"
#include "ui/BoxLook.h"
#include "ui/MainWindowComponent.h"

#include <gtest/gtest.h>

namespace
{
    /** What the updater's window shows once it has found a controller with version 1.03. */
    juce::Image renderIdleWithController()
    {
        MidiManager::Ptr manager = new MidiManager (std::make_shared<VirtualMidiSystem>());
        ApplicationEngine::Ptr engine = new ApplicationEngine (manager);
        ScriptedMessageBoxes boxes;
        MainWindowComponent::Ptr component = new MainWindowComponent (engine, boxes);

        component->updateProgressChanged (0.0);
        component->updateStatusChanged (ApplicationEngine::idle);
        component->hardwareDetectedChanged (true);
        component->firmwareVersionChanged (1.03);

        return component->createComponentSnapshot (component->getLocalBounds());
    }

    /** How many pixels differ in colour between the two images; all of them when the sizes differ. */
    int countDifferentPixels (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return a.getWidth() * a.getHeight();

        int different = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y).withAlpha (1.0f) != b.getPixelAt (x, y).withAlpha (1.0f))
                    ++different;

        return different;
    }

    const juce::String updateModeCommandLine = "\" F0 00 01 3F 7F 2C 75 48 61 6C 76 6F 72 6E 01 F7";
}

TEST (DemoWindow, ShowsTheControllerFoundAndARealClickStartsAnUpdate)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "Linux only: it drives the demo on an Xvfb of its own with xdotool and ImageMagick; the "
                    "Windows demo's window is tested under Wine from Linux (tests/windows/demo-window-test.sh)";
   #endif

    const auto expected = renderIdleWithController();

    const PrivateDisplay display;
    ASSERT_TRUE (display.isRunning()) << "Xvfb could not be started";

    const juce::TemporaryFile trace (".txt");
    juce::ChildProcess demo;
    ASSERT_TRUE (display.launch (demo, { HALVORN_DEMO_PROGRAM, "--midi-log", trace.getFile().getFullPathName() }));

    const auto search = display.run ({ "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Halvorn Firmware Updater$" });
    ASSERT_EQ (search.exitCode, 0) << "the updater's window never appeared";
    const auto windowId = search.output.trim();

    const auto geometry = display.run ({ "xdotool", "getwindowgeometry", windowId });
    EXPECT_TRUE (geometry.output.contains ("Geometry: 500x395")) << geometry.output;

    // The LED turns green and the version appears: the window then shows exactly what the
    // component draws in that state.
    juce::Image shown;
    const auto matched = MessageLoop::waitFor ([&]
                                               {
                                                   shown = display.capture (windowId);
                                                   return countDifferentPixels (shown, expected) == 0;
                                               },
                                               10000, false);

    if (! matched)
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
        juce::PNGImageFormat png;

        for (const auto& [image, fileName] : { std::pair (shown, "demo-window-shown.png"), std::pair (expected, "demo-window-expected.png") })
            if (image.isValid())
                if (auto stream = folder.getChildFile (fileName).createOutputStream())
                    png.writeImageToStream (image, *stream);
    }

    ASSERT_TRUE (matched) << countDifferentPixels (shown, expected) << " pixels differ from the component with the controller found; "
                          << "both pictures are in " << juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName();

    // A real pointer click on the middle of the button.
    const auto click = display.run ({ "xdotool", "mousemove", "--window", windowId, "403", "358", "click", "1" });
    ASSERT_EQ (click.exitCode, 0) << click.output;

    const auto commandSent = MessageLoop::waitFor ([&]
                                                   {
                                                       for (const auto& line : juce::StringArray::fromLines (trace.getFile().loadFileAsString()))
                                                           if (line.contains (" out \"") && line.endsWith (updateModeCommandLine))
                                                               return true;

                                                       return false;
                                                   },
                                                   5000, false);

    EXPECT_TRUE (commandSent) << "the click did not start an update:\n" << trace.getFile().loadFileAsString().substring (0, 2000);

    demo.kill();
}

namespace
{
    /** Where a button of the controller's window is, in the window: the panel's own layout. */
    juce::Point<int> controllerButtonCentre (const char* id)
    {
        EmulatedController controller (std::make_shared<VirtualMidiSystem>());
        EmulatedControllerComponent panel (controller);
        const auto* button = panel.findChildWithID (id);
        return button != nullptr ? button->getBounds().getCentre() : juce::Point<int>();
    }

    juce::String asTraceBytes (const juce::Array<juce::uint8>& bytes)
    {
        return juce::String::toHexString (bytes.getRawDataPointer(), bytes.size(), 1).toUpperCase();
    }

    /** The demo on a display of its own, its windows found by their titles. */
    struct DemoOnDisplay
    {
        bool start (const juce::StringArray& environment)
        {
            if (! display.isRunning())
                return false;

            juce::StringArray command (environment);
            command.addArray ({ HALVORN_DEMO_PROGRAM, "--midi-log", trace.getFile().getFullPathName() });

            if (! display.launch (demo, command))
                return false;

            updater = findWindow ("^Halvorn Firmware Updater$");
            controller = findWindow ("^Emulated Tarvik Halvorn \\(demo\\)$");
            return updater.isNotEmpty() && controller.isNotEmpty();
        }

        ~DemoOnDisplay() { demo.kill(); }

        /** Waits for a visible window with a title that matches, and returns its id. */
        juce::String findWindow (const juce::String& title, int timeoutMs = 30000) const
        {
            juce::String id;
            MessageLoop::waitFor ([&]
                                  {
                                      id = display.run ({ "xdotool", "search", "--onlyvisible", "--name", title }).output.trim();
                                      return id.isNotEmpty();
                                  },
                                  timeoutMs, false);
            return id;
        }

        juce::Rectangle<int> boundsOf (const juce::String& windowId) const
        {
            // "X=...\nY=...\nWIDTH=...\nHEIGHT=..." among other lines.
            const auto lines = juce::StringArray::fromLines (display.run ({ "xdotool", "getwindowgeometry", "--shell", windowId }).output);

            juce::Rectangle<int> bounds;

            for (const auto& line : lines)
            {
                const auto number = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();

                if (line.startsWith ("X="))
                    bounds.setX (number);
                else if (line.startsWith ("Y="))
                    bounds.setY (number);
                else if (line.startsWith ("WIDTH="))
                    bounds.setWidth (number);
                else if (line.startsWith ("HEIGHT="))
                    bounds.setHeight (number);
            }

            return bounds;
        }

        /** A real pointer click at this point of the window. */
        bool click (const juce::String& windowId, juce::Point<int> point) const
        {
            return display.run ({ "xdotool", "mousemove", "--window", windowId, juce::String (point.x), juce::String (point.y), "click", "1" })
                       .exitCode == 0;
        }

        /** A key as a keyboard sends it, to the window that has the focus. */
        bool key (const juce::String& windowId, const char* keyName) const
        {
            return display.run ({ "xdotool", "windowfocus", windowId, "key", keyName }).exitCode == 0;
        }

        /** The titles of the windows on the display and the trace's last lines: what a failed
            step left on the screen and on the wire.
        */
        juce::String describeScreen() const
        {
            juce::StringArray titles;

            for (const auto& id : juce::StringArray::fromLines (display.run ({ "xdotool", "search", "--onlyvisible", "--name", "." }).output.trim()))
                titles.add ("\"" + display.run ({ "xdotool", "getwindowname", id }).output.trim() + "\"");

            return "windows: " + titles.joinIntoString (", ") + "\ntrace:\n" + trace.getFile().loadFileAsString().getLastCharacters (1500);
        }

        bool traceHasLine (const std::function<bool (const juce::String&)>& matches) const
        {
            for (const auto& line : juce::StringArray::fromLines (trace.getFile().loadFileAsString()))
                if (matches (line))
                    return true;

            return false;
        }

        /** Clicks Update Firmware until the update's first message is in the trace: a click on
            a busy machine can come before the window takes clicks.
        */
        bool startUpdate() const
        {
            const auto identityRequest = asTraceBytes ({ 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 });
            const auto updateSent = [&] (const juce::String& line) { return line.contains (" out \"") && ! line.endsWith (identityRequest); };

            return MessageLoop::waitFor ([&]
                                         {
                                             click (updater, { 403, 358 });
                                             return MessageLoop::waitFor ([&] { return traceHasLine (updateSent); }, 2000, false);
                                         },
                                         30000, false);
        }

        /** Waits for the controller's message with these bytes in the trace. */
        bool waitForReply (const juce::String& bytes, int timeoutMs = 10000) const
        {
            const auto matches = [&] (const juce::String& line) { return line.contains (" in \"") && line.endsWith (bytes); };
            return MessageLoop::waitFor ([&] { return traceHasLine (matches); }, timeoutMs, false);
        }

        const PrivateDisplay display;
        const juce::TemporaryFile trace { ".txt" };
        juce::ChildProcess demo;
        juce::String updater, controller;
    };

}

namespace
{
    /** Where the box's button row shows the colour of the focus ring: empty when nowhere. */
    juce::Rectangle<int> findFocusRing (const juce::Image& box)
    {
        const auto ring = juce::Colour (BoxLook::focusRingColour);
        const auto isRing = [&] (juce::Colour c)
        {
            const auto near = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) < 24; };
            return near (c.getRed(), ring.getRed()) && near (c.getGreen(), ring.getGreen()) && near (c.getBlue(), ring.getBlue());
        };

        juce::Rectangle<int> found;

        // The buttons sit in the box's lowest quarter.
        for (int y = box.getHeight() * 3 / 4; y < box.getHeight(); ++y)
            for (int x = 0; x < box.getWidth(); ++x)
                if (isRing (box.getPixelAt (x, y)))
                    found = found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : found.getUnion ({ x, y, 1, 1 });

        return found;
    }
}

// A box worked from the keyboard alone, as someone without a mouse works it: real key presses
// on a real box, judged by its pixels and by what the program then does.
TEST (DemoWindow, TabShowsWhichBoxButtonHasTheFocusAndSpacePressesIt)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "Linux only: it drives the demo on an Xvfb of its own with xdotool and ImageMagick";
   #endif

    DemoOnDisplay demo;
    ASSERT_TRUE (demo.start ({})) << "the demo's windows never appeared";
    const auto& display = demo.display;

    // A click on the button, again until the emergency box is there.
    juce::String box;
    const auto clickUntilTheBoxAsks = [&]
    {
        return MessageLoop::waitFor ([&]
                                     {
                                         demo.click (demo.updater, { 403, 358 });
                                         return (box = demo.findWindow ("^Halvorn Emergency Update$", 1000)).isNotEmpty();
                                     },
                                     10000, false);
    };

    // Once the controller has answered, emergency mode on, then the button: its box asks first.
    ASSERT_TRUE (MessageLoop::waitFor ([&] { return demo.trace.getFile().loadFileAsString().contains ("\" F0 7E 00 06 02 "); }, 10000, false))
        << "the controller was not found";
    ASSERT_EQ (display.run ({ "xdotool", "windowfocus", "--sync", demo.updater, "key", "e" }).exitCode, 0);
    ASSERT_TRUE (clickUntilTheBoxAsks()) << "the emergency box never appeared";

    ASSERT_EQ (display.run ({ "xdotool", "windowfocus", "--sync", box }).exitCode, 0);

    // OK, on the left, has the focus as the box opens; Tab moves it to Cancel, and the ring
    // with it: all of it, right of where it was.
    const auto ringOnceShown = [&]
    {
        juce::Rectangle<int> ring;
        MessageLoop::waitFor ([&] { return (ring = findFocusRing (display.capture (box))).getWidth() > 40; }, 5000, false);
        return ring;
    };

    const auto onOk = ringOnceShown();
    EXPECT_GT (onOk.getWidth(), 40) << "no ring on OK: " << onOk.toString();

    ASSERT_EQ (display.run ({ "xdotool", "key", "Tab" }).exitCode, 0);
    juce::Rectangle<int> onCancel;
    EXPECT_TRUE (MessageLoop::waitFor ([&] { return (onCancel = findFocusRing (display.capture (box))).getX() > onOk.getRight(); }, 5000, false))
        << "the ring did not move to Cancel alone: " << onOk.toString() << " before Tab, " << onCancel.toString() << " after";
    EXPECT_GT (onCancel.getWidth(), 40) << onCancel.toString();

    // Space presses Cancel: the box goes. Had it pressed OK, an update would run and the button
    // would take no click: it asks again instead.
    ASSERT_EQ (display.run ({ "xdotool", "key", "space" }).exitCode, 0);
    EXPECT_TRUE (MessageLoop::waitFor ([&] { return demo.findWindow ("^Halvorn Emergency Update$", 0).isEmpty(); }, 5000, false))
        << "Space did not press the focused button";

    EXPECT_TRUE (clickUntilTheBoxAsks()) << "the button no longer asks: Space pressed OK";
}

// The emergency update as the README has it tried in the demo: with the emergency box open,
// the controller is restarted in its recovery mode from its window; with the completion box
// open, its blinking CUE is pressed there. Each box opens over the updater's window.
TEST (DemoWindow, TheControllersWindowTakesClicksWhileABoxIsOpenAndBoxesOpenOverTheUpdater)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "Linux only: it drives the demo on an Xvfb of its own with xdotool";
   #endif

    DemoOnDisplay demo;
    ASSERT_TRUE (demo.start ({ "HALVORN_DEMO_TIME_SCALE=0.02" })) << "the demo's windows never appeared";

    const auto versionReply = asTraceBytes (EmulatedController::createIdentityReply ({ 1, 0, 3 }));
    ASSERT_TRUE (demo.waitForReply (versionReply)) << "the updater never read the controller's version";

    const auto updaterBounds = demo.boundsOf (demo.updater);
    const auto controllerBounds = demo.boundsOf (demo.controller);
    ASSERT_FALSE (updaterBounds.intersects (controllerBounds)) << updaterBounds.toString() << " " << controllerBounds.toString();

    const auto expectOverTheUpdater = [&] (const juce::String& title)
    {
        const auto box = demo.findWindow ("^" + title + "$");
        const auto bounds = demo.boundsOf (box);
        EXPECT_TRUE (bounds.intersects (updaterBounds)) << title << ": " << bounds.toString();
        EXPECT_FALSE (bounds.intersects (controllerBounds)) << title << " covers the controller's window: " << bounds.toString();
        return box;
    };

    ASSERT_TRUE (demo.key (demo.updater, "e"));
    ASSERT_TRUE (demo.click (demo.updater, { 403, 358 }));
    const auto emergencyBox = expectOverTheUpdater ("Halvorn Emergency Update");
    ASSERT_TRUE (emergencyBox.isNotEmpty()) << "the emergency box never opened";

    // Steps 1 and 2 of the box, done while it is open.
    ASSERT_TRUE (demo.click (demo.controller, controllerButtonCentre ("unplug")));
    ASSERT_TRUE (demo.click (demo.controller, controllerButtonCentre ("recovery")));
    ASSERT_TRUE (demo.key (emergencyBox, "Return"));

    const auto completionBox = expectOverTheUpdater ("Firmware Update Complete");
    ASSERT_TRUE (completionBox.isNotEmpty()) << "the update never completed";

    // CUE can be pressed once the panel has seen the controller wait for it, which it looks at
    // every 200 ms: pressed until the controller answers with its new firmware.
    const auto newVersionReply = asTraceBytes (EmulatedController::createIdentityReply ({ 1, 0, 5 }));
    auto cameBack = false;

    for (int attempt = 0; attempt < 20 && ! cameBack; ++attempt)
    {
        ASSERT_TRUE (demo.click (demo.controller, controllerButtonCentre ("cue")));
        cameBack = demo.waitForReply (newVersionReply, 500);
    }

    EXPECT_TRUE (cameBack)
        << "the controller never came back with the new firmware: the clicks on its window did not reach it\n"
        << demo.trace.getFile().loadFileAsString().getLastCharacters (1500);
}

// The widest box, the warning after an update that lost bytes on the way into the controller,
// is moved clear of the controller's window, which stays within reach beside it.
TEST (DemoWindow, TheWidestBoxOpensOverTheUpdaterClearOfTheController)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "Linux only: it drives the demo on an Xvfb of its own with xdotool";
   #endif

    DemoOnDisplay demo;
    ASSERT_TRUE (demo.start ({ "HALVORN_DEMO_TIME_SCALE=0.02", "HALVORN_DEMO_DROP_BYTES=1" })) << "the demo's windows never appeared";
    ASSERT_TRUE (demo.waitForReply (asTraceBytes (EmulatedController::createIdentityReply ({ 1, 0, 3 }))));

    ASSERT_TRUE (demo.startUpdate()) << "no click on Update Firmware started the update; " << demo.describeScreen();
    const auto box = demo.findWindow ("^Firmware Not Confirmed$", 60000);
    ASSERT_TRUE (box.isNotEmpty()) << "the warning never came";

    const auto bounds = demo.boundsOf (box);
    EXPECT_GT (bounds.getWidth(), demo.boundsOf (demo.updater).getWidth() + 48) << "wider than the updater's window and its gaps";
    EXPECT_TRUE (bounds.intersects (demo.boundsOf (demo.updater))) << bounds.toString();
    EXPECT_FALSE (bounds.intersects (demo.boundsOf (demo.controller))) << "covers the controller's window: " << bounds.toString();
}
