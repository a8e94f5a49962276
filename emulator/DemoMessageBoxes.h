#pragma once

#include "ui/MessageBoxes.h"

/** The demo's boxes. The controller's window stays usable while a box is open, as a real
    controller stays within reach while the updater asks: the emergency update's box asks the
    user to restart the controller before pressing OK, and the box after it to press CUE. A box
    opens over the updater's window, clear of the controller's.
*/
class DemoMessageBoxes : public OnScreenMessageBoxes
{
public:
    /** Where a box of this size goes: centred over the updater's window; moved sideways, away
        from the controller's window, when it would cover part of it; within the screen.
    */
    static juce::Rectangle<int> placeOver (juce::Rectangle<int> updaterBounds, juce::Rectangle<int> controllerBounds,
                                           juce::Rectangle<int> screenArea, int boxWidth, int boxHeight);

protected:
    bool leavesUsable (const juce::Component& component) const override;
    void place (juce::AlertWindow& box) override;

private:
    static constexpr int gap = 24;
};
