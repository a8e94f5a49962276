#pragma once

#include <juce_core/juce_core.h>

/** A program connected to send to the controller's port, as the user can know it: the name it
    gave itself on the system's MIDI router, the name of its process where that differs, and what
    kind of program it is, which decides what the user can do about it.
*/
struct OtherSender
{
    enum class Kind
    {
        program,     // an ordinary program: closing it frees the port
        soundServer, // the desktop's sound server (PipeWire), passing MIDI on for programs that use it
        jackBridge   // JACK's MIDI bridge (a2jmidid), connected to every port while it runs
    };

    OtherSender() = default;

    explicit OtherSender (juce::String clientNameToUse, juce::String programNameToUse = {}, Kind kindToUse = Kind::program)
        : clientName (std::move (clientNameToUse)), programName (std::move (programNameToUse)), kind (kindToUse)
    {
    }

    bool operator== (const OtherSender& other) const
    {
        return clientName == other.clientName && programName == other.programName && kind == other.kind;
    }

    bool operator!= (const OtherSender& other) const { return ! operator== (other); }

    /** The name on the router; never empty. */
    juce::String clientName;

    /** The process's own name; empty when it is not known or says no more than the client's. */
    juce::String programName;

    Kind kind = Kind::program;
};

/** Each one once, in the order the system gave them. */
using OtherSenders = juce::Array<OtherSender>;
