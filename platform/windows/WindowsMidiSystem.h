#pragma once

#include "midi/NativeMidiSystem.h"

/** The framework's inputs and port lists, with our own WinMM output (WinMmOutput): the
    framework's output waits for the driver for ever.
*/
class WindowsMidiSystem : public NativeMidiSystem
{
public:
    std::unique_ptr<MidiOutputPort> openOutput (const juce::MidiDeviceInfo& device) override;

    /** False under Wine: its MIDI driver makes every long message a whole SysEx message,
        adding the start byte in front of a slice that has none and the end byte behind one
        that has none, so the controller would receive each slice as a message of its own.
    */
    bool carriesSysexSlices() const override;

    /** A MIDI port that one program has open cannot be opened by another. */
    bool portsServeOneProgram() const override { return true; }

    /** Wine's ntdll exports a call of its own that Windows' ntdll does not have. */
    static bool isRunningUnderWine();
};
