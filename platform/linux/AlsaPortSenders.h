#pragma once

#include <juce_core/juce_core.h>

#include <alsa/asoundlib.h>

/** The sequencer clients subscribed to write to a port: every one of them can send to the
    device behind it, between the messages of anyone else.
*/
struct AlsaPortSenders
{
    struct Sender
    {
        int client = -1;
        int pid = -1; // the process that owns the client; -1 for the kernel's own clients
        juce::String name;
    };

    /** Every subscription that writes to the port, in the sequencer's order. */
    static juce::Array<Sender> read (snd_seq_t& sequencer, const snd_seq_addr_t& port);

    /** The names of the senders that are not this process's own clients (its outputs and the
        framework's), each once, in the order found.
    */
    static juce::StringArray namesOfOthers (const juce::Array<Sender>& senders, int ownPid);
};
