#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace detail
{
    /** Holds the bar's value; a base so that it exists before the framework's bar reads it. */
    struct ProgressValue
    {
        double value = 0.0;
    };
}

/** A progress bar that repaints only when it is given a new value.

    The framework's bar reads its value on a 30 ms timer of its own for as long as it is
    visible, and at 100 % repaints on every tick: an idle window woke and drew for ever. This
    one has no timer. It draws exactly as the framework's bar does, through the look and feel's
    drawProgressBar, with the value written as a whole percentage between 0 and 100 % and no
    text outside that range.
*/
class ChangeDrivenProgressBar : private detail::ProgressValue,
                                public juce::ProgressBar
{
public:
    ChangeDrivenProgressBar();

    /** Shows the value, repainting only when it differs from the one shown. */
    void setProgress (double newProgress);

    double getProgress() const noexcept { return value; }

protected:
    void paint (juce::Graphics& g) override;
    void visibilityChanged() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChangeDrivenProgressBar)
};
