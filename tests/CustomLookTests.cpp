/*
 * Checks the custom progress bar drawing pixel by pixel, without a window. A fixture has the look
 * draw a bar into a picture that starts fully transparent, so a pixel with any alpha is one that
 * the look has painted. The tests then measure the filled columns, the shading, the place and
 * contrast of the percentage, and what is drawn for values out of range. The value is handed
 * straight to the drawing call, so the bar component itself supplies only its colours.
 */
#include "ui/CustomLook.h"

#include <gtest/gtest.h>

namespace
{
    /** The main component's bar (460 x 26, transparent background) drawn by the look into a
        transparent picture of its size.
    */
    struct CustomLookDrawing : public ::testing::Test
    {
        // The transparent background keeps untouched pixels at alpha 0, which the blank checks
        // rely on.
        CustomLookDrawing()
        {
            bar.setColour (juce::ProgressBar::backgroundColourId, juce::Colours::transparentBlack);
            bar.setColour (juce::ProgressBar::foregroundColourId, juce::Colours::blue);
        }

        // Gives a new picture on each call, so drawings can be compared with each other. The bar's
        // colours are not reset, so a test that changes one affects its own later calls.
        juce::Image draw (double value, const juce::String& text = {})
        {
            // The last argument clears the picture; without it the pixels would start undefined
            // and the blank checks would mean nothing.
            juce::Image image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);
            look.drawProgressBar (g, bar, width, height, value, text);
            return image;
        }

        // Looks at alpha alone: even the faintest edge pixel counts as drawn.
        static bool isBlank (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getAlpha() == 0; }

        // An empty area contains no pixel, so passing one demands that the whole picture is blank.
        static bool isBlankOutside (const juce::Image& image, juce::Rectangle<int> area)
        {
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (! area.contains (x, y) && ! isBlank (image, x, y))
                        return false;

            return true;
        }

        // The margin below 255 allows for slight rounding, while the blended edge pixels of the
        // letters are left out. The bar's blues have far too little red to pass.
        static bool isWhite (juce::Colour c)
        {
            return c.getAlpha() == 255 && c.getRed() > 240 && c.getGreen() > 240 && c.getBlue() > 240;
        }

        // The expected colour is given as AARRGGBB, but its alpha is not used: the pixel must be
        // opaque in any case. The tolerance holds for each channel by itself.
        static void expectColourNear (juce::Colour actual, juce::uint32 expected, int tolerance)
        {
            const juce::Colour e (expected);
            EXPECT_EQ (actual.getAlpha(), 255);
            EXPECT_NEAR (actual.getRed(), e.getRed(), tolerance) << actual.toDisplayString (true);
            EXPECT_NEAR (actual.getGreen(), e.getGreen(), tolerance) << actual.toDisplayString (true);
            EXPECT_NEAR (actual.getBlue(), e.getBlue(), tolerance) << actual.toDisplayString (true);
        }

        static constexpr int width = 460, height = 26;

        // Declared before the bar, which keeps a reference to it, so it has to be constructed
        // first and destroyed last. It stays 0, as the tests pass their values to the drawing
        // call.
        double progress = 0.0;
        juce::ProgressBar bar { progress };
        CustomLook look;
    };
}

TEST_F (CustomLookDrawing, TheBarFillsItsShareOfTheAreaInsideAOnePixelInset)
{
    struct Case
    {
        double progress;
        int lastFilledColumn; // 0: nothing filled
    };

    // The inset leaves 458 of the 460 columns, numbered 1 to 458. Half of them is 229, so columns
    // 1 to 229 are filled and 230 is blank; the full bar ends at 458 and leaves 459 blank.
    for (const auto c : { Case { 0.0, 0 }, Case { 0.5, 229 }, Case { 1.0, 458 } })
    {
        SCOPED_TRACE ("progress " + std::to_string (c.progress));
        const auto image = draw (c.progress);

        // With column 0 the area has no width, so this asks for an entirely blank picture.
        EXPECT_TRUE (isBlankOutside (image, { 1, 1, c.lastFilledColumn, height - 2 }));

        if (c.lastFilledColumn > 0)
        {
            // The first, a middle and the last row inside the inset; sampling the ends shows that
            // the bar's corners are square and fully opaque.
            for (const auto y : { 1, height / 2, height - 2 })
            {
                EXPECT_EQ (image.getPixelAt (1, y).getAlpha(), 255);
                EXPECT_EQ (image.getPixelAt (c.lastFilledColumn, y).getAlpha(), 255);
                EXPECT_TRUE (isBlank (image, c.lastFilledColumn + 1, y));
            }
        }
    }
}

TEST_F (CustomLookDrawing, TheBarIsShadedFromLightBlueAtTheTopToTheMiddleBlueBelowThirtyPercent)
{
    const auto image = draw (1.0);

    // Row 1 lies a little way into the first stretch, from 28B4FA towards 25A8F2.
    expectColourNear (image.getPixelAt (100, 1), 0xff27b2f8, 2);
    // Thirty percent of the 26 rows is 7.8, so row 8 is expected to have reached the middle blue,
    // and the last filled row must still have it.
    expectColourNear (image.getPixelAt (100, 8), 0xff25a8f2, 1);
    expectColourNear (image.getPixelAt (100, height - 2), 0xff25a8f2, 1);

    // Two distant columns agree in each filled row, so the shading runs only from top to bottom.
    for (int y = 1; y < height - 1; ++y)
        EXPECT_EQ (image.getPixelAt (3, y), image.getPixelAt (450, y)) << "row " << y;
}

TEST_F (CustomLookDrawing, ThePercentageIsWrittenInWhiteInTheMiddle)
{
    for (const auto value : { 0.0, 0.5, 1.0 })
    {
        SCOPED_TRACE ("progress " + std::to_string (value));
        // The caller writes the text, here 0.5 as "50%"; the look only places and draws it.
        const auto text = juce::String (juce::roundToInt (value * 100.0)) + "%";
        const auto image = draw (value, text);

        // Grows into the smallest rectangle around all white pixels, which stands for the figures.
        juce::Rectangle<int> whiteArea;

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (isWhite (image.getPixelAt (x, y)))
                    whiteArea = whiteArea.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                                    : whiteArea.getUnion ({ x, y, 1, 1 });

        // Digits of a 15.6-pixel font: about 11 pixels high, centred both ways.
        ASSERT_FALSE (whiteArea.isEmpty());
        // The centre may lie 3 columns from 230 and 2 rows from 13, as the digits differ in shape
        // and width. The width limit holds for the longest text too, "100%".
        EXPECT_NEAR (whiteArea.getCentreX(), width / 2, 3);
        EXPECT_NEAR (whiteArea.getCentreY(), height / 2, 2);
        EXPECT_GE (whiteArea.getHeight(), 10);
        EXPECT_LE (whiteArea.getHeight(), 13);
        EXPECT_LT (whiteArea.getWidth(), 60);

        // With no bar, the text's own edges and their outline are all there is.
        if (value == 0.0)
        {
            // Three pixels around the white area leave room for the blended edges and the dark
            // outline; anything further out would be a stray drawing.
            EXPECT_TRUE (isBlankOutside (image, whiteArea.expanded (3)));
        }
    }
}

TEST_F (CustomLookDrawing, AValueOutsideZeroToOneDrawsOnlyTheBackground)
{
    // Not-a-number belongs here because every ordered comparison with it is false: a test for
    // "below 0 or above 1" alone would let it through as a valid share.
    for (const auto value : { -1.0, 1.5, std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE ("progress " + std::to_string (value));
        EXPECT_TRUE (isBlankOutside (draw (value), {}));

        // A transparent background cannot be told from no drawing at all, so the same value is
        // drawn again over red. The corners must be red too, which shows that the background has
        // no inset.
        bar.setColour (juce::ProgressBar::backgroundColourId, juce::Colours::red);
        const auto image = draw (value);
        // Put back at once, since the next round begins by expecting a blank picture.
        bar.setColour (juce::ProgressBar::backgroundColourId, juce::Colours::transparentBlack);

        EXPECT_EQ (image.getPixelAt (0, 0), juce::Colours::red);
        EXPECT_EQ (image.getPixelAt (width / 2, height / 2), juce::Colours::red);
        EXPECT_EQ (image.getPixelAt (width - 1, height - 1), juce::Colours::red);
    }
}

TEST_F (CustomLookDrawing, TheForegroundColourChangesNothing)
{
    const auto before = draw (0.5, "50%");
    bar.setColour (juce::ProgressBar::foregroundColourId, juce::Colours::red);
    const auto after = draw (0.5, "50%");

    // Stops at the first difference, as a changed colour could otherwise report thousands of the
    // 11960 pixels.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_EQ (before.getPixelAt (x, y), after.getPixelAt (x, y)) << x << ", " << y;
}

TEST_F (CustomLookDrawing, ThePercentageStandsOutFromTheLightTroughByADarkEdge)
{
    // The trough's light grey, as the picture behind the transparent bar shows it.
    const juce::Colour trough (0xffe6e6e6);

    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        // The block ends the graphics context before the pixels are read, so that all drawing into
        // the picture is complete by then.
        juce::Graphics g (image);
        g.fillAll (trough);
        look.drawProgressBar (g, bar, width, height, 0.0, "0%");
    }

    int white = 0, dark = 0;

    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            const auto c = image.getPixelAt (x, y);

            // The grey has the level 230, so 0.6 of its brightness is that of a grey of about 138.
            // Blended pixels between that and white count as neither, and the untouched trough
            // does not count either.
            if (isWhite (c))
                ++white;
            else if (c.getPerceivedBrightness() < trough.getPerceivedBrightness() * 0.6f)
                ++dark;
        }
    }

    // The figures stay white, and as many dark pixels again edge them.
    EXPECT_GT (white, 20);
    // Compared with the white count rather than a fixed number, so the check holds when the size
    // of the figures changes a little.
    EXPECT_GT (dark, white);
}
