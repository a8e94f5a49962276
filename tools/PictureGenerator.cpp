// Draws the updater's pictures and icon files: the window's background, the three faces of the
// update button, the two LEDs and the application icon in PNG, Windows and Apple form.
// Text is set in DejaVu Sans Bold loaded from its file, so the output never depends on the
// machine's default font; every run writes the same bytes. The output is committed in resources/.
//
// Usage: HalvornPictureGenerator <output folder>
//        HalvornPictureGenerator --icon-theme <theme folder> <icon name> <size>...
// The second form writes the application icon as a desktop icon theme holds it,
// <theme folder>/<size>x<size>/apps/<icon name>.png, for the build to install.

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
    // An absolute path. Where this file is missing, Fonts stays invalid and main ends with 1
    // before it draws or writes anything.
    const juce::File boldFontFile ("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");

    constexpr int backgroundWidth = 500;
    constexpr int backgroundHeight = 395;
    // The first of the rule's three rows; drawRule fills rows 140 to 142.
    constexpr int ruleTop = 140;

    // The progress bar's bounds: the trough's outline lies one pixel around them.
    const juce::Rectangle<int> progressBarBounds (20, 257, 460, 26);

    // The two panel greys and ruleBlue are shared by the background and the icon, so changing one
    // changes both pictures.
    const juce::Colour panelTop (0xffefefef);
    const juce::Colour panelBottom (0xffdddddd);
    const juce::Colour ruleBlue (0xff00afec);
    const juce::Colour troughOutline (0xff9f9f9f);
    const juce::Colour ink (0xff26292d);

    //==============================================================================
    class Fonts
    {
    public:
        // A file that can't be read leaves the typeface null instead of raising an error, so
        // isValid must be asked before getBold is used. main does that once, right after
        // construction.
        Fonts()
        {
            juce::MemoryBlock data;

            if (boldFontFile.loadFileAsData (data))
                bold = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        }

        bool isValid() const { return bold != nullptr; }

        // Tracking is extra space after each letter as a fraction of the font's height: 0.32 at
        // height 14 adds about 4.5 pixels per letter.
        juce::Font getBold (float height, float tracking = 0.0f) const
        {
            return juce::Font (bold).withHeight (height).withExtraKerningFactor (tracking);
        }

    private:
        juce::Typeface::Ptr bold;
    };

    // The image starts cleared to transparent, which is what remains outside the button's rounded
    // corners and around the LED. The software image type keeps the drawing in JUCE's own renderer
    // instead of the platform's.
    juce::Image createImage (int width, int height)
    {
        // ARGB, so that the PNG writer stores RGBA.
        return { juce::Image::ARGB, width, height, true, juce::SoftwareImageType() };
    }

    // Fills the rows of an area with a vertical gradient, one exact colour per row.
    void fillRows (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour top, juce::Colour bottom)
    {
        // Dividing by the last row's index makes the first row exactly the top colour and the last
        // row exactly the bottom one: 26 rows give steps of 1/25. The minimum of 1 avoids dividing
        // by zero for an area one row high.
        const auto lastRow = juce::jmax (1, area.getHeight() - 1);

        for (int row = 0; row < area.getHeight(); ++row)
        {
            g.setColour (top.interpolatedWith (bottom, (float) row / (float) lastRow));
            // Whole-pixel rectangles leave no blended edges, so each row holds a single colour.
            g.fillRect (area.getX(), area.getY() + row, area.getWidth(), 1);
        }
    }

    //==============================================================================
    // A top view of the controller: two decks with jog wheels and pads, the mixer between them.
    class ControllerDrawing
    {
    public:
        // The body area is in the target image's pixels. Widths mostly follow it, but many offsets
        // inside are fixed pixels, so another size needs those checked too.
        explicit ControllerDrawing (juce::Rectangle<float> bodyArea)
            : body (bodyArea) {}

        // Painted from back to front: the body covers the middle of the shadow, and the decks and
        // mixer lie on the body.
        void draw (juce::Graphics& g) const
        {
            drawShadow (g);
            drawBody (g);

            // The decks share what the mixer leaves. For a body 236 wide the mixer takes 61.36 and
            // each deck gets 87.32.
            const auto deckWidth = (body.getWidth() - mixerWidth()) / 2.0f;
            drawDeck (g, body.withWidth (deckWidth), false);
            drawDeck (g, body.withTrimmedLeft (body.getWidth() - deckWidth), true);
            drawMixer (g, body.withSizeKeepingCentre (mixerWidth(), body.getHeight()));
        }

    private:
        juce::Rectangle<float> body;

        float mixerWidth() const { return body.getWidth() * 0.26f; }

        // Six faint rounded rectangles grow from 1 to 7 pixels beyond the body. Where all six
        // overlap they add up to about 19% black, thinning out in steps towards the edge. The
        // shift of 3 pixels lets the shadow reach 10 pixels below the body but only 4 above it.
        void drawShadow (juce::Graphics& g) const
        {
            for (int i = 0; i < 6; ++i)
            {
                const auto spread = 1.0f + (float) i * 1.2f;
                g.setColour (juce::Colours::black.withAlpha (0.035f));
                g.fillRoundedRectangle (body.translated (0.0f, 3.0f).expanded (spread), 9.0f + spread);
            }
        }

        void drawBody (juce::Graphics& g) const
        {
            g.setGradientFill ({ juce::Colour (0xff3a3e44), 0.0f, body.getY(),
                                 juce::Colour (0xff222529), 0.0f, body.getBottom(), false });
            g.fillRoundedRectangle (body, 9.0f);

            g.setColour (juce::Colour (0xff15171a));
            // A stroke is centred on its path, so insetting by half a pixel keeps this one-pixel
            // line inside the body's edge. The corner radius shrinks by the same half pixel to
            // stay parallel with the fill.
            g.drawRoundedRectangle (body.reduced (0.5f), 8.5f, 1.0f);

            g.setColour (juce::Colours::white.withAlpha (0.10f));
            // The highlight lies one pixel further in, directly inside the dark outline, with its
            // radius reduced to match.
            g.drawRoundedRectangle (body.reduced (1.5f), 7.5f, 1.0f);
        }

        // The dark disc is drawn first and slightly larger, leaving a rim around the knob. The
        // pointer always runs straight up from the centre.
        static void drawKnob (juce::Graphics& g, juce::Point<float> centre, float radius)
        {
            const auto area = juce::Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre);
            g.setColour (juce::Colour (0xff111214));
            g.fillEllipse (area.expanded (0.8f));
            g.setGradientFill ({ juce::Colour (0xff6b7077), centre.x, area.getY(),
                                 juce::Colour (0xff3b3f45), centre.x, area.getBottom(), false });
            g.fillEllipse (area);
            g.setColour (juce::Colour (0xffe6e6e6));
            g.drawLine (centre.x, centre.y, centre.x, area.getY() + 0.8f, 0.9f);
        }

        // capPosition is a fraction of the slot's length, measured from the top when vertical and
        // from the left otherwise. The cap's centre sits at that point, so at 0 or 1 half of the
        // cap reaches past the slot's end.
        static void drawFader (juce::Graphics& g, juce::Rectangle<float> slot, float capPosition, bool vertical)
        {
            g.setColour (juce::Colour (0xff0e0f11));
            g.fillRoundedRectangle (slot, 1.0f);

            // The cap is 7 pixels wider than the slot across its travel and 4.5 pixels long along
            // it. With a slot 30 high, a position of 0.35 puts its centre 10.5 pixels below the
            // top.
            const auto cap = vertical ? juce::Rectangle<float> (slot.getWidth() + 7.0f, 4.5f)
                                            .withCentre ({ slot.getCentreX(), slot.getY() + slot.getHeight() * capPosition })
                                      : juce::Rectangle<float> (4.5f, slot.getHeight() + 7.0f)
                                            .withCentre ({ slot.getX() + slot.getWidth() * capPosition, slot.getCentreY() });

            g.setGradientFill ({ juce::Colour (0xffd9dadc), 0.0f, cap.getY(),
                                 juce::Colour (0xff8d9095), 0.0f, cap.getBottom(), false });
            g.fillRoundedRectangle (cap, 1.0f);
            g.setColour (juce::Colour (0xff2a2c30));
            g.fillRect (vertical ? cap.withSizeKeepingCentre (cap.getWidth() - 2.0f, 0.8f)
                                 : cap.withSizeKeepingCentre (0.8f, cap.getHeight() - 2.0f));
        }

        // The jog wheel comes first because the platter, fader, pads and buttons take their places
        // from its bounds. Its centre is moved 3 pixels towards the outer edge of the deck, left
        // or right depending on isRightDeck.
        void drawDeck (juce::Graphics& g, juce::Rectangle<float> deck, bool isRightDeck) const
        {
            const auto jogRadius = deck.getWidth() * 0.34f;
            const auto jogCentre = juce::Point<float> (deck.getCentreX() + (isRightDeck ? 3.0f : -3.0f),
                                                       deck.getY() + 9.0f + jogRadius);

            // Jog wheel: a rim, a ring of light and a brushed platter.
            const auto jog = juce::Rectangle<float> (jogRadius * 2.0f, jogRadius * 2.0f).withCentre (jogCentre);
            g.setColour (juce::Colour (0xff121315));
            g.fillEllipse (jog.expanded (2.0f));
            // The gradient runs from the top left corner to the bottom right, as does the
            // platter's, so both appear lit from the same side.
            g.setGradientFill ({ juce::Colour (0xff54585f), jog.getX(), jog.getY(),
                                 juce::Colour (0xff1d1f22), jog.getRight(), jog.getBottom(), false });
            g.fillEllipse (jog);
            g.setColour (ruleBlue.withAlpha (0.9f));
            g.drawEllipse (jog.reduced (3.0f), 1.4f);

            const auto platter = jog.reduced (jogRadius * 0.22f);
            g.setGradientFill ({ juce::Colour (0xffc9ccd0), platter.getX(), platter.getY(),
                                 juce::Colour (0xff7f838a), platter.getRight(), platter.getBottom(), false });
            g.fillEllipse (platter);

            g.setColour (juce::Colours::black.withAlpha (0.12f));

            // Each ring's diameter is (1 - ring) of the platter's: 80% for the first, then 66%,
            // 52% and 38%. Later ones fall under the hub drawn next, so it doesn't matter whether
            // float rounding lets a step near 0.9 through.
            for (auto ring = 0.2f; ring < 0.9f; ring += 0.14f)
                g.drawEllipse (platter.reduced (platter.getWidth() * ring * 0.5f), 0.6f);

            // The hub covers 30% of the platter's width and must follow the rings to hide the
            // innermost ones.
            g.setColour (juce::Colour (0xff2d3035));
            g.fillEllipse (platter.withSizeKeepingCentre (platter.getWidth() * 0.3f, platter.getHeight() * 0.3f));
            g.setColour (ruleBlue);
            g.fillEllipse (juce::Rectangle<float> (2.6f, 2.6f).withCentre (jogCentre));

            // Pitch fader along the deck's outer edge.
            const auto slotX = isRightDeck ? deck.getRight() - 8.0f : deck.getX() + 6.5f;
            drawFader (g, { slotX, jog.getY() + 4.0f, 1.6f, jog.getHeight() - 8.0f }, 0.5f, true);

            // Transport buttons and four pads under the jog wheel.
            const auto padRow = juce::Rectangle<float> (deck.getX() + 9.0f, jog.getBottom() + 8.0f,
                                                        deck.getWidth() - 18.0f, 11.0f);
            const auto padGap = 3.0f;
            // Four pads have three gaps between them. A deck 87.32 wide gives a row of 69.32, and
            // less 9 for the gaps each pad is 15.08 wide.
            const auto padWidth = (padRow.getWidth() - padGap * 3.0f) / 4.0f;
            for (int i = 0; i < 4; ++i)
            {
                const auto pad = padRow.withX (padRow.getX() + (float) i * (padWidth + padGap)).withWidth (padWidth);
                g.setColour (juce::Colour (0xff3b4046));
                g.fillRoundedRectangle (pad, 1.8f);
                g.setColour (juce::Colours::white.withAlpha (0.10f));
                g.drawRoundedRectangle (pad.reduced (0.5f), 1.5f, 0.8f);
            }

            const auto buttonY = jog.getBottom() - 4.0f;
            const auto buttonX = isRightDeck ? deck.getX() + 5.0f : deck.getX() + 4.0f;

            for (int i = 0; i < 2; ++i)
            {
                // Counting goes upwards: the green button is the lower one and the amber one sits
                // 9 pixels above it.
                const auto button = juce::Rectangle<float> (6.0f, 6.0f).withPosition (buttonX, buttonY - (float) i * 9.0f);
                const auto light = i == 0 ? juce::Colour (0xff3fd65a) : juce::Colour (0xffffb020);
                g.setColour (juce::Colour (0xff17191c));
                g.fillEllipse (button);
                g.setColour (light.withAlpha (0.9f));
                g.drawEllipse (button.reduced (0.5f), 1.0f);
            }
        }

        // Heights here are fixed offsets from the panel, which is 98 high for a body of 110. Knob
        // centres fall at 9, 21 and 33, the channel faders span 45 to 75 and the horizontal fader
        // lies at 89, so a lower body would make them collide.
        void drawMixer (juce::Graphics& g, juce::Rectangle<float> mixer) const
        {
            const auto panel = mixer.reduced (2.0f, 6.0f);
            g.setColour (juce::Colour (0xff1b1d20));
            g.fillRoundedRectangle (panel, 3.0f);
            g.setColour (juce::Colours::white.withAlpha (0.06f));
            g.drawRoundedRectangle (panel.reduced (0.5f), 2.5f, 0.8f);

            const auto columnX = [&panel] (int column)
            { return panel.getX() + panel.getWidth() * (column == 0 ? 0.3f : 0.7f); };

            // Two channel strips: three knobs each, then a fader.
            for (int column = 0; column < 2; ++column)
            {
                for (int row = 0; row < 3; ++row)
                    drawKnob (g, { columnX (column), panel.getY() + 9.0f + (float) row * 12.0f }, 4.0f);

                // Taking off 0.8, half the slot's width, centres the slot under the column's
                // knobs.
                drawFader (g, { columnX (column) - 0.8f, panel.getY() + 45.0f, 1.6f, 30.0f }, column == 0 ? 0.35f : 0.55f, true);
            }

            // Level meters between the strips.
            for (int i = 0; i < 8; ++i)
            {
                const auto segment = juce::Rectangle<float> (3.0f, 2.0f).withCentre ({ panel.getCentreX(), panel.getY() + 47.0f + (float) i * 3.6f });
                // Segments are counted from the top, so the first two are grey, the third is amber
                // and the remaining five are green, like a level that has risen from below.
                g.setColour (i < 2 ? juce::Colour (0xff48505a) : (i < 3 ? juce::Colour (0xffffb020) : juce::Colour (0xff3fd65a)));
                g.fillRect (segment);
            }

            drawFader (g, { panel.getX() + 8.0f, panel.getBottom() - 9.0f, panel.getWidth() - 16.0f, 1.6f }, 0.5f, false);
        }
    };

    //==============================================================================
    void drawWordmarks (juce::Graphics& g, const Fonts& fonts)
    {
        g.setColour (juce::Colour (0xff6d7278));
        g.setFont (fonts.getBold (14.0f, 0.32f));
        // The final false stops JUCE from shortening text with an ellipsis when it is too wide.
        // Both text areas end left of the controller, which begins at x 250.
        g.drawText ("TARVIK", juce::Rectangle<int> (22, 38, 200, 18), juce::Justification::centredLeft, false);

        g.setColour (ink);
        g.setFont (fonts.getBold (42.0f, 0.05f));
        g.drawText ("HALVORN", juce::Rectangle<int> (19, 56, 220, 50), juce::Justification::centredLeft, false);

        g.setColour (ruleBlue);
        g.fillRect (22, 110, 34, 3);
    }

    // A light, a pure and a dark row make the line look raised. The outer two are partly
    // transparent and mix with whatever is beneath, so the panel must already be painted; only the
    // middle row is exactly ruleBlue.
    void drawRule (juce::Graphics& g)
    {
        g.setColour (ruleBlue.brighter (0.45f).withAlpha (0.85f));
        g.fillRect (0, ruleTop, backgroundWidth, 1);
        g.setColour (ruleBlue);
        g.fillRect (0, ruleTop + 1, backgroundWidth, 1);
        g.setColour (ruleBlue.darker (0.25f).withAlpha (0.8f));
        g.fillRect (0, ruleTop + 2, backgroundWidth, 1);
    }

    void drawTrough (juce::Graphics& g)
    {
        const auto inside = progressBarBounds;
        fillRows (g, inside, juce::Colour (0xffd2d2d2), juce::Colour (0xffdedede));

        // A soft inner shadow along the top edge, as if the trough were pressed in.
        g.setColour (juce::Colour (0xffc6c6c6));
        g.fillRect (inside.withHeight (1));

        // One pixel out on each side gives an outline at 19, 256 that is 462 by 28, leaving the
        // progress bar's own bounds free of it.
        const auto outline = inside.expanded (1);
        g.setColour (troughOutline);
        // This antialiased stroke is there for the rounded corners. The four fills after it
        // repaint the straight parts, leaving out two pixels at each end so the corners keep their
        // blending.
        g.drawRoundedRectangle (outline.toFloat().reduced (0.5f), 2.0f, 1.0f);

        // The straight edges exactly one pixel wide and in the exact outline colour.
        g.fillRect (outline.getX() + 2, outline.getY(), outline.getWidth() - 4, 1);
        g.fillRect (outline.getX() + 2, outline.getBottom() - 1, outline.getWidth() - 4, 1);
        g.fillRect (outline.getX(), outline.getY() + 2, 1, outline.getHeight() - 4);
        g.fillRect (outline.getRight() - 1, outline.getY() + 2, 1, outline.getHeight() - 4);
    }

    // Order matters: the panel's gradient is opaque and covers the whole image, so it comes first.
    // The controller's shadow ends at row 136, just above the rule at 140.
    juce::Image drawBackground (const Fonts& fonts)
    {
        auto image = createImage (backgroundWidth, backgroundHeight);
        juce::Graphics g (image);

        fillRows (g, { backgroundWidth, backgroundHeight }, panelTop, panelBottom);
        drawWordmarks (g, fonts);
        ControllerDrawing ({ 250.0f, 16.0f, 236.0f, 110.0f }).draw (g);
        drawRule (g);
        drawTrough (g);

        return image;
    }

    //==============================================================================
    juce::Image drawButtonFace (const Fonts& fonts, juce::Colour top, juce::Colour bottom)
    {
        auto image = createImage (150, 30);
        juce::Graphics g (image);

        const auto face = image.getBounds().toFloat();
        constexpr auto corner = 4.0f;

        // The dark shape fills the whole image and the gradient is laid over it one pixel smaller,
        // which leaves a one-pixel rim.
        g.setColour (juce::Colour (0xff1c1e21));
        g.fillRoundedRectangle (face, corner);

        const auto inner = face.reduced (1.0f);
        // The caller's colours decide the button's state. The pressed face passes a top darker
        // than its bottom, the reverse of the other two, so it looks pushed in.
        g.setGradientFill ({ top, 0.0f, inner.getY(), bottom, 0.0f, inner.getBottom(), false });
        g.fillRoundedRectangle (inner, corner - 1.0f);

        g.setColour (juce::Colours::white.withAlpha (0.14f));
        // A single light row along the upper edge, shortened by 3 pixels at each end to stay clear
        // of the rounded corners.
        g.fillRect (inner.reduced (corner - 1.0f, 0.0f).withHeight (1.0f));

        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.setFont (fonts.getBold (13.0f));
        // The dark copy sits one pixel lower and must be drawn before the white one, which then
        // leaves only its lower edges showing as a shadow.
        g.drawText ("Update Firmware", image.getBounds().translated (0, 1), juce::Justification::centred, false);

        g.setColour (juce::Colours::white);
        g.drawText ("Update Firmware", image.getBounds(), juce::Justification::centred, false);

        return image;
    }

    juce::Image drawLed (juce::Colour colour)
    {
        auto image = createImage (12, 12);
        juce::Graphics g (image);

        const auto dot = juce::Rectangle<float> (1.0f, 1.0f, 10.0f, 10.0f);

        g.setColour (colour.darker (0.9f));
        g.fillEllipse (dot);

        // A radial gradient centred up and left of the dot's middle at 6, 6. The second point only
        // sets the radius, about 7.6 pixels, so the plain colour added at 0.45 is reached some 3.4
        // pixels out.
        juce::ColourGradient shading (colour.brighter (0.5f), 4.6f, 4.2f, colour.darker (0.35f), 9.5f, 10.0f, true);
        shading.addColour (0.45, colour);
        g.setGradientFill (shading);
        g.fillEllipse (dot.reduced (0.8f));

        g.setColour (juce::Colours::white.withAlpha (0.55f));
        // A small pale ellipse near the gradient's bright centre serves as the reflection.
        g.fillEllipse (3.3f, 2.9f, 3.0f, 2.2f);

        return image;
    }

    //==============================================================================
    // The product's wordmark on a light grey square, drawn at any size.
    juce::Image drawIcon (const Fonts& fonts, int size)
    {
        auto image = createImage (size, size);
        juce::Graphics g (image);

        const auto scale = (float) size / 1024.0f;
        // Everything below is laid out on a 1024 by 1024 square and this transform fits it to the
        // requested size; at 16 the scale is 1/64. New shapes must use the same units.
        g.addTransform (juce::AffineTransform::scale (scale));

        g.setGradientFill ({ panelTop, 0.0f, 0.0f, panelBottom, 0.0f, 1024.0f, false });
        g.fillRect (0, 0, 1024, 1024);

        juce::GlyphArrangement wordmark;
        wordmark.addLineOfText (fonts.getBold (200.0f, 0.02f), "HALVORN", 0.0f, 0.0f);
        // The -1 takes in all glyphs. The baseline is at y 0, so the box begins above it with a
        // negative y, which the transform below has to remove.
        const auto bounds = wordmark.getBoundingBox (0, -1, true);
        const auto width = 840.0f;
        const auto wordmarkScale = width / bounds.getWidth();
        // The steps apply in order: move the box to the origin, scale it to 840 wide, then place
        // it with margins of 92. Scaling before the first move would enlarge the offset too. The
        // last 20 lifts the text's centre to 492.
        const auto placed = juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
                                .scaled (wordmarkScale)
                                .translated ((1024.0f - width) / 2.0f, 512.0f - bounds.getHeight() * wordmarkScale / 2.0f - 20.0f);

        juce::Path outline;
        wordmark.createPath (outline);
        g.setColour (ink);
        // Filling outlines instead of drawing text lets the same shapes scale smoothly to every
        // icon size.
        g.fillPath (outline, placed);

        g.setColour (ruleBlue);
        // The bar starts 20 units below the middle plus half the text box, while the text was
        // lifted by 20, so the gap between them is 40. At size 16 its 28 units are less than half
        // a pixel, so it is only a faint blend.
        g.fillRect (juce::Rectangle<float> ((1024.0f - width) / 2.0f, 512.0f + bounds.getHeight() * wordmarkScale / 2.0f + 20.0f, width, 28.0f));

        return image;
    }

    //==============================================================================
    juce::MemoryBlock toPng (const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return out.getMemoryBlock();
    }

    // Writes the lowest byte first, whatever the machine's own byte order: 102 in four bytes
    // becomes 66 00 00 00 in hexadecimal. numBytes may be at most 4, the width of the value.
    void writeLittleEndian (juce::MemoryOutputStream& out, int value, int numBytes)
    {
        for (int i = 0; i < numBytes; ++i)
            out.writeByte ((char) ((value >> (8 * i)) & 0xff));
    }

    // A Windows icon file whose entries are PNG images, largest first.
    juce::MemoryBlock createIco (const Fonts& fonts)
    {
        // The directory entries and the image data both follow this order; the offsets are right
        // only while they agree.
        const int sizes[] { 256, 128, 64, 48, 32, 16 };
        constexpr int numImages = (int) std::size (sizes);

        juce::Array<juce::MemoryBlock> images;

        // All images are encoded before anything is written, because the directory at the front
        // needs the length of each one.
        for (const auto size : sizes)
            images.add (toPng (drawIcon (fonts, size)));

        juce::MemoryOutputStream out;
        writeLittleEndian (out, 0, 2); // reserved
        writeLittleEndian (out, 1, 2); // type: icon
        writeLittleEndian (out, numImages, 2);

        // The first image follows the 6-byte header and one 16-byte entry per image, at 6 + 16 * 6
        // = 102.
        auto offset = 6 + 16 * numImages;

        for (int i = 0; i < numImages; ++i)
        {
            const auto dimension = sizes[i] >= 256 ? 0 : sizes[i]; // 0 stands for 256
            writeLittleEndian (out, dimension, 1);
            writeLittleEndian (out, dimension, 1);
            writeLittleEndian (out, 0, 1);  // no palette
            writeLittleEndian (out, 0, 1);  // reserved
            writeLittleEndian (out, 1, 2);  // colour planes
            writeLittleEndian (out, 32, 2); // bits per pixel
            writeLittleEndian (out, (int) images[i].getSize(), 4);
            writeLittleEndian (out, offset, 4);
            // Images are stored without gaps, so the next one begins where this one ends: after a
            // first image of 5000 bytes, the second is at 5102.
            offset += (int) images[i].getSize();
        }

        for (const auto& image : images)
            out << image;

        return out.getMemoryBlock();
    }

    // An Apple icon family whose entries are PNG images.
    juce::MemoryBlock createIcns (const Fonts& fonts)
    {
        struct Entry
        {
            // Exactly four characters; they are written without the terminating zero.
            const char* type;
            int size;
        };

        // Each type code implies a pixel size, so a code and its size must be changed together.
        const Entry entries[] { { "icp4", 16 }, { "icp5", 32 }, { "icp6", 64 }, { "ic07", 128 }, { "ic08", 256 }, { "ic09", 512 } };

        // The entries are collected separately because the file's header, which comes first, holds
        // their total length.
        juce::MemoryOutputStream body;

        for (const auto& entry : entries)
        {
            const auto png = toPng (drawIcon (fonts, entry.size));
            body.write (entry.type, 4);
            // The length counts the entry's own 8 bytes of type and length as well: a PNG of 1000
            // bytes is recorded as 1008. The file's length below counts its header in the same
            // way.
            body.writeIntBigEndian ((int) png.getSize() + 8);
            body << png;
        }

        juce::MemoryOutputStream out;
        out.write ("icns", 4);
        out.writeIntBigEndian ((int) body.getDataSize() + 8);
        out << body.getMemoryBlock();
        return out.getMemoryBlock();
    }

    //==============================================================================
    bool write (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& data)
    {
        // An existing file of this name is replaced. A failure is reported here, so callers only
        // need to pass the result on.
        const auto file = folder.getChildFile (name);

        if (file.replaceWithData (data.getData(), data.getSize()))
            return true;

        std::cerr << "could not write " << file.getFullPathName() << "\n";
        return false;
    }

    // Sizes are checked and written one at a time, and the first failure ends the run. With 48
    // followed by a bad size, the icon for 48 has already been written and stays.
    bool writeIconTheme (const Fonts& fonts, const juce::File& theme, const juce::String& iconName, const juce::StringArray& sizes)
    {
        for (const auto& size : sizes)
        {
            // The digit test refuses signs and suffixes such as -5 or 48x. An empty argument
            // passes it but counts as 0, so the second test turns it away along with 0 itself.
            if (! size.containsOnly ("0123456789") || size.getIntValue() < 1)
            {
                std::cerr << "not an icon size: " << size << "\n";
                return false;
            }

            // The folder's name uses the size as it was typed, while the picture uses its integer
            // value.
            const auto folder = theme.getChildFile (size + "x" + size).getChildFile ("apps");

            if (! folder.createDirectory())
            {
                std::cerr << "could not create " << folder.getFullPathName() << "\n";
                return false;
            }

            if (! write (folder, iconName + ".png", toPng (drawIcon (fonts, size.getIntValue()))))
                return false;
        }

        return true;
    }
}

// Returns 0 on success, 1 when loading, creating or writing fails, and 2 for wrong arguments.
int main (int argc, char** argv)
{
    const juce::StringArray arguments (argv + 1, argc - 1);
    // A StringArray gives an empty string for an index out of range, so this comparison also works
    // when there are no arguments.
    const auto iconTheme = arguments[0] == "--icon-theme";

    // The icon theme form needs the switch, folder, name and at least one size, so four arguments;
    // the plain form takes exactly one.
    if (iconTheme ? arguments.size() < 4 : arguments.size() != 1)
    {
        std::cerr << "usage: HalvornPictureGenerator <output folder>\n"
                     "       HalvornPictureGenerator --icon-theme <theme folder> <icon name> <size>...\n";
        return 2;
    }

    // JUCE must be running before the typeface is created. Being declared before the fonts, it is
    // also destroyed after them.
    const juce::ScopedJuceInitialiser_GUI juce;
    const Fonts fonts;

    if (! fonts.isValid())
    {
        std::cerr << "could not load " << boldFontFile.getFullPathName() << "\n";
        return 1;
    }

    // A relative folder is resolved against the working directory; an absolute path is used as it
    // is.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[iconTheme ? 1 : 0]);

    // The sizes are everything from the fourth argument on: with five arguments, the last two.
    // writeIconTheme creates its own folders, so this returns before the output folder is made.
    if (iconTheme)
        return writeIconTheme (fonts, folder, arguments[2], juce::StringArray (arguments.begin() + 3, arguments.size() - 3)) ? 0 : 1;

    if (! folder.createDirectory())
    {
        std::cerr << "could not create " << folder.getFullPathName() << "\n";
        return 1;
    }

    const juce::String prefix ("Halvorn_DriverUpdateUtility_");

    // Every picture is drawn and encoded in memory while this array is built, so no file is
    // touched until all of them are ready.
    const std::pair<juce::String, juce::MemoryBlock> files[] {
        { "Halvorn_DriverUpdater_Icon.icns", createIcns (fonts) },
        { "Halvorn_DriverUpdater_Icon.ico", createIco (fonts) },
        { "Halvorn_DriverUpdater_Icon.png", toPng (drawIcon (fonts, 1024)) },
        { prefix + "Background.png", toPng (drawBackground (fonts)) },
        { prefix + "Button_Hover.png", toPng (drawButtonFace (fonts, juce::Colour (0xff5a5f66), juce::Colour (0xff43474d))) },
        { prefix + "Button_Normal.png", toPng (drawButtonFace (fonts, juce::Colour (0xff4b4f55), juce::Colour (0xff35383d))) },
        { prefix + "Button_Press.png", toPng (drawButtonFace (fonts, juce::Colour (0xff2b2e32), juce::Colour (0xff383b40))) },
        { prefix + "LED_NoHardware.png", toPng (drawLed (juce::Colour (0xffe8261c))) },
        { prefix + "LED_WithHardware.png", toPng (drawLed (juce::Colour (0xff2fc444))) },
    };

    // Stops at the first file that can't be written; those before it remain in the folder.
    for (const auto& [name, data] : files)
        if (! write (folder, name, data))
            return 1;

    return 0;
}
