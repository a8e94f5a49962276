#include "app/MainWindow.h"

#include "app/ApplicationTexts.h"

MainWindow::MainWindow (MainWindowComponent::Ptr contentToShow)
    : juce::DocumentWindow (ApplicationTexts::applicationName, juce::Colours::lightgrey, juce::DocumentWindow::closeButton, true)
    , content (std::move (contentToShow))
{
    setUsingNativeTitleBar (true);

    // Not owned: the counted reference keeps the component alive. Resizing to fit gives the
    // window the component's size.
    setContentNonOwned (content.get(), true);
    setVisible (true);
    centreWithSize (getWidth(), getHeight());

    // Keys that reach the window rather than the component still go to the emergency toggle.
    addKeyListener (content.get());

    // The frame passes the keyboard focus on to the component whenever the window gains it, and
    // the component holds it at first: Tab moves on from there to the button.
    setWantsKeyboardFocus (false);
    content->grabKeyboardFocus();
}

MainWindow::~MainWindow()
{
    removeKeyListener (content.get());
    clearContentComponent();
    content = nullptr;
}

void MainWindow::closeButtonPressed()
{
    // Decided by the application's quit guard; the window neither hides nor deletes itself.
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
