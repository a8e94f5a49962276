#include "platform/linux/AlsaSequencerOutput.h"

namespace
{
    /** A sequencer client with one source port, connected to one destination. */
    class SequencerConnection
    {
    public:
        SequencerConnection (snd_seq_t* handleToOwn, const snd_seq_addr_t& destinationToUse)
            : handle (handleToOwn), destination (destinationToUse)
        {
        }

        ~SequencerConnection() { snd_seq_close (handle); }

        static std::unique_ptr<SequencerConnection> open (const snd_seq_addr_t& destination)
        {
            snd_seq_t* handle = nullptr;

            // Blocking: a send waits for room in the sequencer instead of being dropped.
            if (snd_seq_open (&handle, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
                return {};

            auto connection = std::make_unique<SequencerConnection> (handle, destination);
            snd_seq_set_client_name (handle, JUCE_APPLICATION_NAME_STRING);

            connection->portId = snd_seq_create_simple_port (handle, "Firmware", SND_SEQ_PORT_CAP_READ,
                                                             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);

            if (connection->portId < 0
                || snd_seq_connect_to (handle, connection->portId, destination.client, destination.port) < 0)
                return {};

            return connection;
        }

        bool write (snd_seq_event_t& event) const
        {
            // Addressed to the destination itself rather than to our subscribers: a write to a
            // port that has gone then fails instead of reaching nobody without a word. The
            // connection stays, because a hardware port only plays what a subscriber sends.
            snd_seq_ev_set_source (&event, (unsigned char) portId);
            snd_seq_ev_set_dest (&event, destination.client, destination.port);
            snd_seq_ev_set_direct (&event);
            return snd_seq_event_output_direct (handle, &event) >= 0;
        }

    private:
        snd_seq_t* const handle;
        const snd_seq_addr_t destination;
        int portId = -1;

        JUCE_DECLARE_NON_COPYABLE (SequencerConnection)
    };

    std::optional<unsigned char> parseByte (const juce::String& text)
    {
        if (text.isEmpty() || text.length() > 3 || ! text.containsOnly ("0123456789"))
            return {};

        const auto value = text.getIntValue();

        if (value > 255)
            return {};

        return (unsigned char) value;
    }
}

AlsaSequencerOutput::AlsaSequencerOutput (WriteFunction writeToUse)
    : write (std::move (writeToUse))
{
}

std::unique_ptr<AlsaSequencerOutput> AlsaSequencerOutput::open (const juce::String& identifier)
{
    const auto destination = parseIdentifier (identifier);

    if (! destination.has_value())
        return {};

    std::shared_ptr<const SequencerConnection> connection = SequencerConnection::open (*destination);

    if (connection == nullptr)
        return {};

    return std::make_unique<AlsaSequencerOutput> ([connection] (snd_seq_event_t& event) { return connection->write (event); });
}

std::optional<snd_seq_addr_t> AlsaSequencerOutput::parseIdentifier (const juce::String& identifier)
{
    const auto dash = identifier.indexOfChar ('-');

    if (dash < 0)
        return {};

    const auto client = parseByte (identifier.substring (0, dash));
    const auto port = parseByte (identifier.substring (dash + 1));

    if (! client.has_value() || ! port.has_value())
        return {};

    snd_seq_addr_t address;
    address.client = *client;
    address.port = *port;
    return address;
}

bool AlsaSequencerOutput::sendMessageNow (const juce::MidiMessage& message)
{
    // The encoder follows every byte even after a refused write, so that its state stays that
    // of the stream; the message as a whole then counts as not sent.
    auto allTaken = true;
    encoder.encode (message.getRawData(), (size_t) message.getRawDataSize(),
                    [this, &allTaken] (snd_seq_event_t& event) { allTaken = write (event) && allTaken; });
    return allTaken;
}
