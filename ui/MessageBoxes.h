#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Every message box that the program opens goes through here, so that tests can answer them. */
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;

    /** Blocks until answered; true for the first button. */
    virtual bool showOkCancelBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                                  const juce::String& okText, const juce::String& cancelText) = 0;

    /** Returns at once; the answer changes nothing. */
    virtual void showMessageBoxAsync (juce::MessageBoxIconType icon, const juce::String& title,
                                      const juce::String& message, const juce::String& buttonText) = 0;
};

/** The framework's boxes, opened with no associated component and no callback. */
class NativeMessageBoxes : public MessageBoxes
{
public:
    bool showOkCancelBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                          const juce::String& okText, const juce::String& cancelText) override;

    void showMessageBoxAsync (juce::MessageBoxIconType icon, const juce::String& title,
                              const juce::String& message, const juce::String& buttonText) override;
};
