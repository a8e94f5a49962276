/*
 * Hosts the controller's panel in a fixed-size window and picks its place once, at construction,
 * from the updater's bounds and the screen. Adding the window to the desktop is left to its
 * creator.
 */
#include "emulator/EmulatedControllerWindow.h"

EmulatedControllerWindow::EmulatedControllerWindow (EmulatedController& controller)
    : juce::DocumentWindow (EmulatedControllerComponent::title, juce::Colours::lightgrey, juce::DocumentWindow::closeButton, false)
{
    setUsingNativeTitleBar (true);
    // The window owns the component and takes its size, which placeBeside() gets below.
    setContentOwned (new EmulatedControllerComponent (controller), true);
    setResizable (false, false);

    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const auto screenArea = display != nullptr ? display->userArea : juce::Rectangle<int> (1280, 1024);

    // The updater's window where it is on the screen; otherwise where it will appear: 500 x 395, centred.
    auto updater = findUpdaterBounds (this);

    if (updater.isEmpty())
        updater = juce::Rectangle<int> (500, 395).withCentre (screenArea.getCentre());

    setBounds (placeBeside (updater, screenArea, getWidth(), getHeight()));
}

void EmulatedControllerWindow::closeButtonPressed()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

juce::Rectangle<int> EmulatedControllerWindow::findUpdaterBounds (const juce::Component* except)
{
    auto& desktop = juce::Desktop::getInstance();

    // Takes the first visible desktop component other than the given one; an empty rectangle means
    // there was none.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != except && c->isVisible())
            return c->getScreenBounds();

    return {};
}

juce::Rectangle<int> EmulatedControllerWindow::placeBeside (juce::Rectangle<int> updaterBounds, juce::Rectangle<int> screenArea,
                                                            int windowWidth, int windowHeight)
{
    const auto rightX = updaterBounds.getRight() + gap;
    // For a window 360 wide, an updater at 390 to 890 on a 1280 screen gives 914, and 1274 fits.
    // At 262 to 762 on a 1024 screen, 1146 doesn't, so the left side gives -122, which the clamp
    // below raises to the screen's edge.
    const auto x = rightX + windowWidth <= screenArea.getRight() ? rightX
                                                                 : updaterBounds.getX() - gap - windowWidth;

    return { juce::jmax (screenArea.getX(), x), updaterBounds.getY(), windowWidth, windowHeight };
}
