/*
 * Defines the port names shared by code that looks for the controller.
 */
#include "midi/ControllerPortNames.h"

const juce::String productPortName ("Tarvik Halvorn MIDI");
const juce::String usbAudioPortName ("Tarvik USB Audio Device MIDI");
