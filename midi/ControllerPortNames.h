#pragma once

#include <juce_core/juce_core.h>

/** The names under which the system lists the controller's MIDI ports. Either one identifies
    the controller; its input and output carry the same name.
*/
extern const juce::String productPortName;
extern const juce::String usbAudioPortName;
