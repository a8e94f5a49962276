#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <alsa/asoundlib.h>

/** The sequencer's MIDI ports as the framework lists them, read through a handle that the
    caller keeps: the framework opens a sequencer client for every listing while no port of
    its own is open, and every client that comes and goes is announced to every other program
    on the sequencer.
*/
struct AlsaPortList
{
    enum class Direction
    {
        inputs, // ports the program can read from
        outputs // ports the program can send to
    };

    /** Every port that others may subscribe to in that direction, named by its port name and
        identified as "client-port", in the sequencer's order.
    */
    static juce::Array<juce::MidiDeviceInfo> list (snd_seq_t& sequencer, Direction direction);

    /** The port's name as text, read as client names are (AlsaClientNames::nameOf): any local
        program names its ports with any bytes, and the kernel cuts a device's port name at 31
        bytes, perhaps inside a character.
    */
    static juce::String nameOf (const snd_seq_port_info_t* info);
};
