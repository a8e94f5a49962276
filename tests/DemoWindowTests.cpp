// The demo program in a real window on an X server of the test's own: what a user would see,
// and a real pointer click. Judged by the window's pixels and by the program's MIDI trace.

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

    const PrivateDisplay display;
    ASSERT_TRUE (display.isRunning()) << "Xvfb could not be started";

    const juce::TemporaryFile trace (".txt");
    juce::ChildProcess demo;
    ASSERT_TRUE (display.launch (demo, { HALVORN_DEMO_PROGRAM, "--midi-log", trace.getFile().getFullPathName() }));

    const auto search = display.run ({ "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Halvorn Firmware Updater$" });
    ASSERT_EQ (search.exitCode, 0) << "the updater's window never appeared";
    const auto windowId = search.output.trim();

    const auto findBox = [&]
    {
        return display.run ({ "xdotool", "search", "--onlyvisible", "--name", "^Halvorn Emergency Update$" }).output.trim();
    };

    // Once the controller has answered, emergency mode on, then the button: its box asks first.
    ASSERT_TRUE (MessageLoop::waitFor ([&] { return trace.getFile().loadFileAsString().contains ("\" F0 7E 00 06 02 "); }, 10000, false))
        << "the controller was not found";
    ASSERT_EQ (display.run ({ "xdotool", "windowfocus", "--sync", windowId, "key", "e" }).exitCode, 0);

    juce::String box;
    ASSERT_TRUE (MessageLoop::waitFor ([&]
                                       {
                                           display.run ({ "xdotool", "mousemove", "--window", windowId, "403", "358", "click", "1" });
                                           return MessageLoop::waitFor ([&] { return (box = findBox()).isNotEmpty(); }, 1000, false);
                                       },
                                       10000, false))
        << "the emergency box never appeared";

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
    EXPECT_TRUE (MessageLoop::waitFor ([&] { return findBox().isEmpty(); }, 5000, false)) << "Space did not press the focused button";

    EXPECT_TRUE (MessageLoop::waitFor ([&]
                                       {
                                           display.run ({ "xdotool", "mousemove", "--window", windowId, "403", "358", "click", "1" });
                                           return MessageLoop::waitFor ([&] { return (box = findBox()).isNotEmpty(); }, 1000, false);
                                       },
                                       10000, false))
        << "the button no longer asks: Space pressed OK";

    demo.kill();
}
