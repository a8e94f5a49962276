#include "support/PrivateDisplay.h"

#include <gtest/gtest.h>

// The window tests take a display each, hundreds in a run of every suite: one whose server leaves
// its socket behind is lost to every later run on the machine.
TEST (PrivateDisplay, AnswersAndTakesItsSocketWithItWhenItEnds)
{
    juce::File socket;

    {
        const PrivateDisplay display;
        ASSERT_TRUE (display.isRunning()) << "Xvfb could not be started";

        socket = juce::File ("/tmp/.X11-unix/X" + display.name.substring (1));
        EXPECT_TRUE (socket.exists());
        EXPECT_EQ (display.run ({ "xdotool", "getdisplaygeometry" }).output.trim(), "1280 1024");
    }

    EXPECT_FALSE (socket.exists()) << socket.getFullPathName() << " was left behind";
}
