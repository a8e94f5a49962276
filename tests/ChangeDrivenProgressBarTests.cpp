#include "support/Display.h"
#include "support/MessageLoop.h"
#include "support/Wine.h"
#include "ui/ChangeDrivenProgressBar.h"
#include "ui/CustomLook.h"

#include <gtest/gtest.h>

namespace
{
    /** The main component's look, counting the bars it draws. */
    struct CountingLook : public CustomLook
    {
        void drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                              double progress, const juce::String& textToShow) override
        {
            ++drawings;
            CustomLook::drawProgressBar (g, bar, width, height, progress, textToShow);
        }

        int drawings = 0;
    };

    void styleAsTheMainComponentDoes (juce::ProgressBar& bar, juce::LookAndFeel& look)
    {
        bar.setLookAndFeel (&look);
        bar.setSize (460, 26);
        bar.setColour (juce::ProgressBar::backgroundColourId, juce::Colours::transparentBlack);
        bar.setColour (juce::ProgressBar::foregroundColourId, juce::Colours::blue);
    }

    juce::Timer& timerOf (juce::ProgressBar& bar)
    {
        // The framework's bar keeps its timer as a private base.
        return (juce::Timer&) bar;
    }
}

TEST (ChangeDrivenProgressBar, DrawsEveryValueExactlyAsTheFrameworksBar)
{
    CustomLook look;
    ChangeDrivenProgressBar bar;
    styleAsTheMainComponentDoes (bar, look);

    for (const auto value : { 0.0, 0.004, 0.005, 0.333, 0.5, 0.995, 1.0, -1.0, 1.5 })
    {
        SCOPED_TRACE ("value " + juce::String (value).toStdString());

        // A fresh one each time: its first tick takes the value whole, later ones slide to it.
        double frameworkValue = value;
        juce::ProgressBar frameworkBar (frameworkValue);
        styleAsTheMainComponentDoes (frameworkBar, look);
        timerOf (frameworkBar).timerCallback();
        bar.setProgress (value);
        EXPECT_EQ (bar.getProgress(), value);

        const auto expected = frameworkBar.createComponentSnapshot (frameworkBar.getLocalBounds());
        const auto actual = bar.createComponentSnapshot (bar.getLocalBounds());

        auto differing = 0;

        for (int y = 0; y < expected.getHeight(); ++y)
            for (int x = 0; x < expected.getWidth(); ++x)
                if (expected.getPixelAt (x, y) != actual.getPixelAt (x, y))
                    ++differing;

        EXPECT_EQ (differing, 0);
        frameworkBar.setLookAndFeel (nullptr);
    }

    bar.setLookAndFeel (nullptr);
}

TEST (ChangeDrivenProgressBar, OnScreenItRunsNoTimerAndDrawsOnlyWhenItsValueChanges)
{
    if (! Display::isAvailable())
        GTEST_SKIP() << "needs a display";

    if (Wine::isRunningUnder())
        GTEST_SKIP() << "Wine: the framework's windows repaint on the display's vertical blanks, which Wine does not "
                        "deliver, so after the first frame no drawing comes at all";

    CountingLook look;
    ChangeDrivenProgressBar bar;
    styleAsTheMainComponentDoes (bar, look);
    bar.addToDesktop (0);
    bar.setVisible (true);

    EXPECT_TRUE (MessageLoop::runUntil ([&] { return look.drawings > 0; }));
    EXPECT_FALSE (timerOf (bar).isTimerRunning());

    // A frame may take more than one drawing (mapping, exposure, a repaint held back while the
    // display is busy): lets them pass, until a while goes by with none.
    const auto settle = [&look]
    {
        for (auto round = 0; round < 20; ++round)
        {
            const auto before = look.drawings;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

            if (look.drawings == before)
                return;
        }
    };

    settle();

    // Full, the framework's bar redrew on every tick of its timer.
    struct Step
    {
        double value;
        bool changes;
    };

    for (const auto& step : { Step { 1.0, true }, Step { 1.0, false }, Step { 0.5, true }, Step { 0.5, false }, Step { 0.0, true } })
    {
        SCOPED_TRACE ("value " + juce::String (step.value).toStdString());
        const auto before = look.drawings;
        bar.setProgress (step.value);

        // Each wait is long enough for many ticks of the framework's 30 ms timer.
        if (step.changes)
        {
            EXPECT_TRUE (MessageLoop::runUntil ([&] { return look.drawings > before; }));
            settle();
        }
        else
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
            EXPECT_EQ (look.drawings, before) << "drawn again with nothing changed";
        }
    }

    bar.removeFromDesktop();
    bar.setLookAndFeel (nullptr);
}
