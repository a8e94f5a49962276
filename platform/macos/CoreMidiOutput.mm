#include "platform/macos/CoreMidiOutput.h"

#include "platform/macos/UmpOutput.h"

#include <CoreMIDI/CoreMIDI.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <vector>

static_assert (std::is_same<UInt32, std::uint32_t>::value, "The packer's words go to CoreMIDI as they are");

namespace
{
    /** The program's one CoreMIDI client, made when the first output opens and kept to the end:
        CoreMIDI disposes of it when the program ends, and disposing of a program's last client
        earlier may stop the MIDI server.
    */
    MIDIClientRef getClient()
    {
        static std::mutex mutex;
        static MIDIClientRef client = 0;

        const std::lock_guard<std::mutex> lock (mutex);

        if (client == 0 && MIDIClientCreateWithBlock (CFSTR (JUCE_APPLICATION_NAME_STRING), &client, nullptr) != noErr)
            client = 0;

        return client;
    }

    /** An output port of the program's client and the destination that it sends to. */
    class EventListSender
    {
    public:
        EventListSender (MIDIPortRef portToOwn, MIDIEndpointRef destinationToUse)
            : port (portToOwn), destination (destinationToUse)
        {
        }

        ~EventListSender() { MIDIPortDispose (port); }

        /** Sends one message's words as one event list; true when CoreMIDI took it. */
        bool send (const UmpStreamPacker::Words& words) const
        {
            // Room for one event packet per Universal MIDI Packet: enough however CoreMIDI
            // gathers packets of the same time into event packets.
            std::size_t numPackets = 0;

            for (std::size_t i = 0; i < words.size(); i += UmpStreamPacker::getPacketSize (words[i]))
                ++numPackets;

            const auto listSize = offsetof (MIDIEventList, packet) + numPackets * sizeof (MIDIEventPacket);
            std::vector<std::uint64_t> storage ((listSize + sizeof (std::uint64_t) - 1) / sizeof (std::uint64_t));
            auto* const list = reinterpret_cast<MIDIEventList*> (storage.data());

            auto* packet = MIDIEventListInit (list, kMIDIProtocol_1_0);

            for (std::size_t i = 0; i < words.size() && packet != nullptr;)
            {
                const auto size = UmpStreamPacker::getPacketSize (words[i]);

                if (i + size > words.size())
                    return false;

                // Time stamp 0: now.
                packet = MIDIEventListAdd (list, (ByteCount) listSize, packet, 0, (ByteCount) size, words.data() + i);
                i += size;
            }

            return packet != nullptr && MIDISendEventList (port, destination, list) == noErr;
        }

    private:
        const MIDIPortRef port;
        const MIDIEndpointRef destination;

        JUCE_DECLARE_NON_COPYABLE (EventListSender)
    };

    int findListedOutput (const juce::Array<juce::MidiDeviceInfo>& outputs, const juce::String& identifier)
    {
        for (int i = 0; i < outputs.size(); ++i)
            if (outputs.getReference (i).identifier == identifier)
                return i;

        return -1;
    }
}

std::unique_ptr<MidiOutputPort> CoreMidiOutput::open (const juce::MidiDeviceInfo& device)
{
    const auto client = getClient();

    if (client == 0)
        return {};

    // The framework lists one output per CoreMIDI destination, in CoreMIDI's order, under an
    // identifier made from the unique IDs of the endpoint, its device or the external device
    // connected to it. The destination is the one at the same place in CoreMIDI's list; the
    // same listing before and after the look-up shows that the list did not change in between.
    const auto outputs = juce::MidiOutput::getAvailableDevices();
    const auto index = findListedOutput (outputs, device.identifier);

    if (index < 0 || MIDIGetNumberOfDestinations() != (ItemCount) outputs.size())
        return {};

    const auto destination = MIDIGetDestination ((ItemCount) index);

    if (destination == 0 || juce::MidiOutput::getAvailableDevices() != outputs)
        return {};

    MIDIPortRef port = 0;

    if (MIDIOutputPortCreate (client, CFSTR ("Firmware"), &port) != noErr)
        return {};

    std::shared_ptr<const EventListSender> sender = std::make_shared<EventListSender> (port, destination);

    return std::make_unique<UmpOutput> ([sender] (const UmpStreamPacker::Words& words) { return sender->send (words); });
}
