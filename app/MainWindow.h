#pragma once

#include "ui/MainWindowComponent.h"

/** The program's only window: a fixed-size frame around the main component, whose close
    button asks the application to quit, through the same guard as any other quit request.
*/
class MainWindow : public juce::DocumentWindow,
                   public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MainWindow>;

    /** Shows the component, takes its size and centres itself on the screen. */
    explicit MainWindow (MainWindowComponent::Ptr content);
    ~MainWindow() override;

    void closeButtonPressed() override;

private:
    MainWindowComponent::Ptr content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
