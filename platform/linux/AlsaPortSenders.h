#pragma once

#include "midi/OtherSender.h"

#include <alsa/asoundlib.h>

/** The sequencer clients subscribed to write to a port: every one of them can send to the
    device behind it, between the messages of anyone else.
*/
struct AlsaPortSenders
{
    struct Sender
    {
        int client = -1;
        int pid = -1; // the process that owns the client; -1 for the kernel's own clients, 0 when not ours to see
        juce::String name;
        juce::String process; // the process's own name (ProcessName); empty when not known
    };

    /** Every subscription that writes to the port, in the sequencer's order. */
    static juce::Array<Sender> read (snd_seq_t& sequencer, const snd_seq_addr_t& port);

    /** The senders that are not this process's own clients (its outputs and the framework's),
        each once, in the order found. The sound servers' bridges are told by their process:
        any program can give its client their names.
    */
    static OtherSenders others (const juce::Array<Sender>& senders, int ownPid);
};
