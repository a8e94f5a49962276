/*
 * Drives the bar from setProgress alone, which stores the value, asks for a repaint and tells
 * screen readers, while paint formats whatever is stored.
 */
#include "ui/ChangeDrivenProgressBar.h"

ChangeDrivenProgressBar::ChangeDrivenProgressBar()
    : juce::ProgressBar (value)
{
}

void ChangeDrivenProgressBar::setProgress (double newProgress)
{
    if (newProgress == value)
        return;

    // Stored before the notification, so that a listener asking for the value gets the new one.
    value = newProgress;
    repaint();

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

void ChangeDrivenProgressBar::paint (juce::Graphics& g)
{
    juce::String text;

    if (value >= 0.0 && value <= 1.0)
        text << juce::roundToInt (value * 100.0) << '%';

    getLookAndFeel().drawProgressBar (g, *this, getWidth(), getHeight(), value, text);
}

void ChangeDrivenProgressBar::visibilityChanged()
{
    // The framework's bar starts its timer here.
}
