#include "platform/linux/AlsaPortSenders.h"

#include "platform/linux/AlsaClientNames.h"
#include "platform/linux/ProcessName.h"

namespace
{
    OtherSender::Kind kindOf (const juce::String& process)
    {
        if (process == "pipewire")
            return OtherSender::Kind::soundServer;

        if (process == "a2jmidid")
            return OtherSender::Kind::jackBridge;

        return OtherSender::Kind::program;
    }

    /** Whether the process's name tells the user more than the client's: not when it is the
        same word, nor when it is the client's name cut where the kernel cuts a process's.
    */
    bool tellsMore (const juce::String& process, const juce::String& clientName)
    {
        if (process.isEmpty() || process.equalsIgnoreCase (clientName))
            return false;

        const auto isCut = (int) process.getNumBytesAsUTF8() == ProcessName::maxBytes;
        return ! (isCut && clientName.startsWithIgnoreCase (process));
    }
}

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
            sender.process = ProcessName::read (sender.pid);
        }

        // A program may leave its client unnamed: the user can still find it by its number.
        if (sender.name.isEmpty())
            sender.name = "sequencer client " + juce::String (sender.client);

        senders.add (sender);
        snd_seq_query_subscribe_set_index (query, snd_seq_query_subscribe_get_index (query) + 1);
    }

    return senders;
}

OtherSenders AlsaPortSenders::others (const juce::Array<Sender>& senders, int ownPid)
{
    OtherSenders others;

    for (const auto& sender : senders)
        if (sender.pid != ownPid)
            others.addIfNotAlreadyThere (OtherSender (sender.name, tellsMore (sender.process, sender.name) ? sender.process : juce::String(),
                                                      kindOf (sender.process)));

    return others;
}
