#include "ui/MessageBoxes.h"

bool NativeMessageBoxes::showOkCancelBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                                          const juce::String& okText, const juce::String& cancelText)
{
    return juce::AlertWindow::showOkCancelBox (icon, title, message, okText, cancelText, nullptr, nullptr);
}

void NativeMessageBoxes::showMessageBoxAsync (juce::MessageBoxIconType icon, const juce::String& title,
                                              const juce::String& message, const juce::String& buttonText)
{
    juce::AlertWindow::showMessageBoxAsync (icon, title, message, buttonText, nullptr, nullptr);
}
