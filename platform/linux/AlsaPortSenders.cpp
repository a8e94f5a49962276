#include "platform/linux/AlsaPortSenders.h"

#include "platform/linux/AlsaClientNames.h"

juce::Array<AlsaPortSenders::Sender> AlsaPortSenders::read (snd_seq_t& sequencer, const snd_seq_addr_t& port)
{
    juce::Array<Sender> senders;

    snd_seq_query_subscribe_t* query = nullptr;
    snd_seq_query_subscribe_alloca (&query);
    snd_seq_query_subscribe_set_root (query, &port);
    snd_seq_query_subscribe_set_type (query, SND_SEQ_QUERY_SUBS_WRITE);
    snd_seq_query_subscribe_set_index (query, 0);

    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca (&info);

    while (snd_seq_query_port_subscribers (&sequencer, query) >= 0)
    {
        Sender sender;
        sender.client = snd_seq_query_subscribe_get_addr (query)->client;

        if (snd_seq_get_any_client_info (&sequencer, sender.client, info) >= 0)
        {
            sender.pid = snd_seq_client_info_get_pid (info);
            sender.name = AlsaClientNames::nameOf (info);
        }

        // A program may leave its client unnamed: the user can still find it by its number.
        if (sender.name.isEmpty())
            sender.name = "sequencer client " + juce::String (sender.client);

        senders.add (sender);
        snd_seq_query_subscribe_set_index (query, snd_seq_query_subscribe_get_index (query) + 1);
    }

    return senders;
}

juce::StringArray AlsaPortSenders::namesOfOthers (const juce::Array<Sender>& senders, int ownPid)
{
    juce::StringArray names;

    for (const auto& sender : senders)
        if (sender.pid != ownPid)
            names.addIfNotAlreadyThere (sender.name);

    return names;
}
