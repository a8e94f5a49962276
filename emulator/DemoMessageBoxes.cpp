/*
 * Lets the emulated controller's window be used while a message box is open, and opens the box
 * clear of it.
 */
#include "emulator/DemoMessageBoxes.h"

#include "emulator/EmulatedControllerWindow.h"

bool DemoMessageBoxes::leavesUsable (const juce::Component& component) const
{
    return dynamic_cast<const EmulatedControllerWindow*> (component.getTopLevelComponent()) != nullptr;
}

void DemoMessageBoxes::place (juce::AlertWindow& box)
{
    juce::Rectangle<int> updater, controller;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        const auto* window = desktop.getComponent (i);

        if (! window->isVisible())
            continue;

        if (dynamic_cast<const EmulatedControllerWindow*> (window) != nullptr)
            controller = window->getScreenBounds();
        else if (dynamic_cast<const juce::DocumentWindow*> (window) != nullptr)
            updater = window->getScreenBounds();
    }

    // With no updater window visible there is nothing to centre on, and the box keeps its bounds.
    if (updater.isEmpty())
        return;

    const auto* display = desktop.getDisplays().getDisplayForRect (updater);
    const auto screenArea = display != nullptr ? display->userArea : updater;

    box.setBounds (placeOver (updater, controller, screenArea, box.getWidth(), box.getHeight()));
}

juce::Rectangle<int> DemoMessageBoxes::placeOver (juce::Rectangle<int> updaterBounds, juce::Rectangle<int> controllerBounds,
                                                  juce::Rectangle<int> screenArea, int boxWidth, int boxHeight)
{
    auto box = juce::Rectangle<int> (boxWidth, boxHeight).withCentre (updaterBounds.getCentre());

    // An updater from x 100 to 500 centres a box 200 wide at 200 to 400. A controller at 380 to
    // 580 overlaps it and lies to the right, so the box moves to 380 - 24 - 200 = 156. An empty
    // controller rectangle intersects nothing.
    if (box.intersects (controllerBounds))
        box.setX (controllerBounds.getCentreX() >= updaterBounds.getCentreX() ? controllerBounds.getX() - gap - boxWidth
                                                                              : controllerBounds.getRight() + gap);

    // Done last, so staying on the screen wins over staying clear of the controller.
    return box.constrainedWithin (screenArea);
}
