#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The main component's look: a blue, vertically shaded progress bar that fills the trough
    printed on the background picture, with the percentage over it in white, edged by a thin
    dark outline. Everything else is the base look's.
*/
class CustomLook : public juce::LookAndFeel_V3
{
public:
    void drawProgressBar (juce::Graphics& g, juce::ProgressBar& progressBar, int width, int height,
                          double progress, const juce::String& textToShow) override;
};
