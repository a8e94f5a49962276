/*
 * Keeps the last reading of the port's other senders and replaces it only when a new one differs.
 */
#include "device/OtherSendersCheck.h"

OtherSendersCheck::OtherSendersCheck (MidiManager& managerToUse, const juce::String& portNameToRead)
    : manager (managerToUse), portName (portNameToRead)
{
}

bool OtherSendersCheck::read()
{
    auto found = manager.getOtherSenders (portName);

    if (found == senders)
        return false;

    senders = std::move (found);
    return true;
}
