#include "ui/CustomLook.h"

void CustomLook::drawProgressBar (juce::Graphics& g, juce::ProgressBar& progressBar, int width, int height,
                                  double progress, const juce::String& textToShow)
{
    // Transparent on the main component, so the picture's trough shows through.
    g.fillAll (progressBar.findColour (juce::ProgressBar::backgroundColourId));

    // Outside 0..1 the bar asks for a busy display, which this look does not draw.
    if (progress >= 0.0 && progress <= 1.0)
    {
        const juce::Colour top (0xff28b4fa), middle (0xff25a8f2), bottom (0xff229ceb);

        juce::ColourGradient gradient (top, 0.0f, 0.0f, middle, 0.0f, (float) height, false);
        gradient.addColour (0.0, top);
        gradient.addColour (0.3, middle);
        gradient.addColour (1.0, bottom);
        g.setGradientFill (gradient);

        const auto innerWidth = (double) (width - 2);
        const auto barWidth = juce::jlimit (0.0, innerWidth, innerWidth * progress);
        g.fillRect (juce::Rectangle<double> (1.0, 1.0, barWidth, (double) (height - 2)).toFloat());
    }

    if (textToShow.isNotEmpty())
    {
        g.setFont ((float) height * 0.6f);

        // White alone vanishes into the light trough before the fill reaches the middle: a thin
        // dark edge around each figure keeps it readable there and on the blue alike.
        g.setColour (juce::Colour (0xff1c2833).withAlpha (0.45f));

        for (const auto& offset : { juce::Point<int> (-1, 0), { 1, 0 }, { 0, -1 }, { 0, 1 },
                                    { -1, -1 }, { 1, -1 }, { -1, 1 }, { 1, 1 } })
            g.drawText (textToShow, offset.x, offset.y, width, height, juce::Justification::centred, false);

        g.setColour (juce::Colours::white);
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
