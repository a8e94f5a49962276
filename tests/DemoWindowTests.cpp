// The demo program in a real window on an X server of the test's own: what a user would see,
// and a real pointer click. Judged by the window's pixels and by the program's MIDI trace.

#include "emulator/VirtualMidiSystem.h"
#include "support/MessageLoop.h"
#include "support/PrivateDisplay.h"
#include "support/ScriptedMessageBoxes.h"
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
