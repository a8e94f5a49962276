#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The look of the program's message boxes: the framework's, but with the box's icon drawn
    whole inside the box, in the margin left of the text, instead of cut off by the top and left
    edges and reaching into the first lines, and with a ring inside the edge of the button that
    has the keyboard focus, which Return and Space press.
*/
class BoxLook : public juce::LookAndFeel_V4
{
public:
    /** Where the icon goes in a box whose text starts at iconMargin: below the top edge, level
        with the title, and clear of the text on its right.
    */
    static juce::Rectangle<int> getIconArea();

    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                       juce::TextLayout& textLayout) override;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** The ring around the focused button: light on the box's dark background. */
    static constexpr juce::uint32 focusRingColour = 0xff5cb8ff;

    /** Left of the text in a box with an icon (the framework lays the text out for this margin). */
    static constexpr int iconMargin = 80;

    /** Above the title, as the framework lays it out. */
    static constexpr int textTop = 30;
};
