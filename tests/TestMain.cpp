#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The test thread becomes the message thread: tests dispatch timers and asynchronous
// deliveries themselves.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
