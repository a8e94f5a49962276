#pragma once

#include "emulator/EmulatedControllerComponent.h"

/** The demo's second window: the emulated controller within reach, beside the updater's window.
    Closing it asks the program to quit, as closing the updater's window does.
*/
class EmulatedControllerWindow : public juce::DocumentWindow
{
public:
    explicit EmulatedControllerWindow (EmulatedController& controller);

    void closeButtonPressed() override;

    /** Where a window of this size goes: right of the updater's window, or left of it when the
        screen has no room on the right, top edges level.
    */
    static juce::Rectangle<int> placeBeside (juce::Rectangle<int> updaterBounds, juce::Rectangle<int> screenArea,
                                             int windowWidth, int windowHeight);

private:
    static juce::Rectangle<int> findUpdaterBounds (const juce::Component* except);

    static constexpr int gap = 24;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmulatedControllerWindow)
};
