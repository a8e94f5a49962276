/*
 * Paints a message box in layers, in an order that matters: outline, background, icon, then text.
 * The constants textTop and iconMargin place both the icon and the text, so changing either moves
 * the two together. Buttons are painted by the base look first, and the focus ring goes on top.
 */
#include "ui/BoxLook.h"

juce::Rectangle<int> BoxLook::getIconArea()
{
    // With a margin of 80 the square runs from x = (80 - 48) / 2 = 16 to 64.
    constexpr int size = 48;
    return { (iconMargin - size) / 2, textTop, size, size };
}

void BoxLook::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                            juce::TextLayout& textLayout)
{
    constexpr auto cornerSize = 4.0f;

    // Drawn before the clip shrinks: the fill, one pixel in, then covers the inner half of the
    // two-pixel stroke.
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);

    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    auto textLeft = bounds.getX();
    const auto type = alert.getAlertType();

    if (type != juce::MessageBoxIconType::NoIcon)
    {
        const auto area = getIconArea().toFloat();
        juce::Path icon;
        juce::Colour colour;
        char character;

        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            character = '!';
            icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
            // Rounded before the character joins the path, so that only the triangle's corners are
            // softened.
            icon = icon.createPathWithRoundedCorners (3.0f);
            colour = juce::Colour (0x66ff2a00);
        }
        else
        {
            character = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
            icon.addEllipse (area);
            colour = juce::Colour (0xff00b0b9).withAlpha (0.4f);
        }

        // The character is cut out of the shape. In the triangle it sits low, where it is wide.
        const auto characterArea = type == juce::MessageBoxIconType::WarningIcon
                                       ? area.withTrimmedTop (area.getHeight() * 0.3f).reduced (area.getWidth() * 0.2f, 0.0f)
                                       : area.reduced (area.getWidth() * 0.15f);

        juce::GlyphArrangement glyphs;
        // Both areas are 33.6 high (48 less 30 % once, or less 15 % twice), so either shape gets a
        // font height of about 30.2.
        glyphs.addFittedText ({ characterArea.getHeight() * 0.9f, juce::Font::bold },
                              juce::String::charToString ((juce::juce_wchar) (juce::uint8) character),
                              characterArea.getX(), characterArea.getY(), characterArea.getWidth(), characterArea.getHeight(),
                              juce::Justification::centred, false);
        glyphs.createPath (icon);
        // Even-odd filling turns the character's outline, which lies inside the shape, into a
        // hole.
        icon.setUsingNonZeroWinding (false);

        g.setColour (colour);
        g.fillPath (icon);

        textLeft += iconMargin;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    textLayout.draw (g, juce::Rectangle<int> (textLeft, textTop, bounds.getWidth(),
                                              bounds.getHeight() - getAlertWindowButtonHeight() - 20)
                            .toFloat());
}

void BoxLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                    bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    // The framework only deepens the focused button's colour a little, which nobody sees.
    if (button.hasKeyboardFocus (false))
    {
        g.setColour (juce::Colour (focusRingColour));
        // Pulled in by 1.5, the two-pixel stroke covers 0.5 to 2.5 pixels inside the button's
        // edge.
        g.drawRoundedRectangle (button.getLocalBounds().toFloat().reduced (1.5f), 5.0f, 2.0f);
    }
}
