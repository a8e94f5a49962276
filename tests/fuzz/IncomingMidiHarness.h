#pragma once

#include "device/DetectDeviceInfo.h"
#include "emulator/VirtualMidiSystem.h"

#include <cstddef>
#include <cstdint>

/** Feeds arbitrary input to the program's incoming MIDI path: the port manager with its
    listeners (detection and a sender) and detection's reply handling, between the polls,
    pauses and port losses that surround it in the program.

    The input is a script of steps, each an operation byte (its value modulo 8) and its
    arguments; a script that ends early ends the run:
        0  a detection poll (it asks the controller when it finds it)
        1  n, then n + 1 bytes: one message as the system delivers it
        2  n, then n + 1 bytes: a chunk of a raw MIDI byte stream, cut into messages as the
           framework's Linux input does (running status, SysEx across chunks, realtime bytes)
        3  n, then n % 4 pairs (index, value): the controller's identity reply with those
           bytes changed (an index past its end adds a byte)
        4  an update starts (detection pauses)
        5  the update ends (detection resumes)
        6  the controller's output port vanishes
        7  emergency mode is switched

    After every step it checks that detection wrote a version only from an exact identity
    reply to a poll that was still asking, and never while paused.
*/
class IncomingMidiHarness
{
public:
    IncomingMidiHarness();
    ~IncomingMidiHarness();

    /** Runs one script from a fresh detection state; returns what went wrong, or nothing. */
    juce::String run (const std::uint8_t* data, std::size_t size);

    static const juce::String portName;

private:
    struct Rig;
    std::unique_ptr<Rig> rig;

    JUCE_DECLARE_NON_COPYABLE (IncomingMidiHarness)
};
