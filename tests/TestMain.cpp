#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The test thread becomes the message thread: tests dispatch timers and asynchronous
// deliveries themselves.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    // Runs the framework as the program runs it: among other things its X11 error handler is
    // installed, without which a window on a server with no window manager ends the process
    // (the framework asks for the window manager's WM_STATE atom, which does not exist there).
    juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*> (nullptr); };

    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
