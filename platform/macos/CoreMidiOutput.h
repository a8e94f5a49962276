#pragma once

#include "midi/MidiSystem.h"

/** Outputs through CoreMIDI's event lists (macOS 11 and later), with our own packing of each
    message into Universal MIDI Packets (UmpStreamPacker).

    The framework's macOS output converts each message on its own and turns a SysEx message
    sent in slices into one short closed message and nothing more; this one keeps the SysEx open
    across slices, as a cable would carry it.
*/
namespace CoreMidiOutput
{
    /** Opens the destination that the framework lists as this output; null when it is no longer
        listed or CoreMIDI gives no port for it.
    */
    std::unique_ptr<MidiOutputPort> open (const juce::MidiDeviceInfo& device);
}
