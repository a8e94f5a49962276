#pragma once

#include "midi/MidiManager.h"

/** Reads which other programs are connected to send to the controller's port, and tells when
    that changes: their messages would reach the controller between the update's.
*/
class OtherSendersCheck
{
public:
    OtherSendersCheck (MidiManager& manager, const juce::String& portName);

    /** Reads them now; true when they differ from the last reading (at first: none). */
    bool read();

    /** The programs found by the last reading. */
    const OtherSenders& getSenders() const { return senders; }

private:
    MidiManager& manager;
    const juce::String portName;
    OtherSenders senders;

    JUCE_DECLARE_NON_COPYABLE (OtherSendersCheck)
};
