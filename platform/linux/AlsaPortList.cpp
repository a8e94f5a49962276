/*
 * Walks the sequencer's clients and, within each, its ports, and keeps those that offer the wanted
 * kind of subscription. Both walks reuse one info block that holds the position reached.
 */
#include "platform/linux/AlsaPortList.h"

#include "midi/Utf8Text.h"

juce::Array<juce::MidiDeviceInfo> AlsaPortList::list (snd_seq_t& sequencer, Direction direction)
{
    // The capability is seen from the subscriber: a port that others may read from is an input for
    // this program.
    const auto wantedCapability = direction == Direction::inputs ? SND_SEQ_PORT_CAP_SUBS_READ : SND_SEQ_PORT_CAP_SUBS_WRITE;
    juce::Array<juce::MidiDeviceInfo> ports;

    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_client_info_alloca (&clientInfo);
    // The query looks for the next higher number, so -1 lets client 0 be found.
    snd_seq_client_info_set_client (clientInfo, -1);

    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_port_info_alloca (&portInfo);

    while (snd_seq_query_next_client (&sequencer, clientInfo) == 0)
    {
        const auto client = snd_seq_client_info_get_client (clientInfo);
        snd_seq_port_info_set_client (portInfo, client);
        // Starts again for each client; otherwise the walk would go on from the previous client's
        // last port.
        snd_seq_port_info_set_port (portInfo, -1);

        while (snd_seq_query_next_port (&sequencer, portInfo) == 0)
        {
            if ((snd_seq_port_info_get_capability (portInfo) & wantedCapability) == 0)
                continue;

            ports.add ({ nameOf (portInfo),
                         juce::String (client) + "-" + juce::String (snd_seq_port_info_get_port (portInfo)) });
        }
    }

    return ports;
}

juce::String AlsaPortList::nameOf (const snd_seq_port_info_t* info)
{
    return Utf8Text::toString (snd_seq_port_info_get_name (info));
}
