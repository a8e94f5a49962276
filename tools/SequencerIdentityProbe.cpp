/*  Asks a MIDI device for its identity through ALSA's sequencer, as any program on the host would:
    waits for the sequencer port named PORT_NAME, sends the Universal Identity Request and prints
    the reply's bytes and the firmware version in it. A test instrument for the real kernel path
    (scripts/test-linux-usb.sh); it needs nothing but alsa-lib.

    HalvornSequencerIdentityProbe PORT_NAME [SECONDS]
    Exit status: 0 with a well-formed reply, 1 without one, 2 for a wrong command line.
*/

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
    double nowMs()
    {
        using namespace std::chrono;
        return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
    }

    bool findPort (snd_seq_t* seq, const std::string& name, snd_seq_addr_t& address)
    {
        snd_seq_client_info_t* client = nullptr;
        snd_seq_port_info_t* port = nullptr;
        snd_seq_client_info_alloca (&client);
        snd_seq_port_info_alloca (&port);
        snd_seq_client_info_set_client (client, -1);

        while (snd_seq_query_next_client (seq, client) >= 0)
        {
            snd_seq_port_info_set_client (port, snd_seq_client_info_get_client (client));
            snd_seq_port_info_set_port (port, -1);

            while (snd_seq_query_next_port (seq, port) >= 0)
            {
                if (name == snd_seq_port_info_get_name (port))
                {
                    address = *snd_seq_port_info_get_addr (port);
                    return true;
                }
            }
        }

        return false;
    }
}

int main (int argc, char* argv[])
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf (stderr, "Usage: %s PORT_NAME [SECONDS]\n", argv[0]);
        return 2;
    }

    const std::string portName = argv[1];
    const auto timeoutMs = (argc == 3 ? std::atof (argv[2]) : 10.0) * 1000.0;
    const auto startMs = nowMs();

    snd_seq_t* seq = nullptr;

    if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0)
    {
        std::printf ("FAILED: no ALSA sequencer\n");
        return 1;
    }

    snd_seq_set_client_name (seq, "Halvorn identity probe");
    const auto ownPort = snd_seq_create_simple_port (seq, "probe",
                                                     SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE
                                                         | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                     SND_SEQ_PORT_TYPE_APPLICATION);

    snd_seq_addr_t device {};

    while (! findPort (seq, portName, device))
    {
        if (nowMs() - startMs > timeoutMs)
        {
            std::printf ("FAILED: no sequencer port \"%s\" within %.0f s\n", portName.c_str(), timeoutMs / 1000.0);
            return 1;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    std::printf ("port \"%s\" at %d:%d, listed %.0f ms after the probe started\n",
                 portName.c_str(), device.client, device.port, nowMs() - startMs);

    // The sequencer drops events to a port that nobody subscribed to, in either direction.
    snd_seq_connect_to (seq, ownPort, device.client, device.port);
    snd_seq_connect_from (seq, ownPort, device.client, device.port);

    unsigned char request[] = { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };
    snd_seq_event_t event;
    snd_seq_ev_clear (&event);
    snd_seq_ev_set_source (&event, ownPort);
    snd_seq_ev_set_subs (&event);
    snd_seq_ev_set_direct (&event);
    snd_seq_ev_set_sysex (&event, sizeof (request), request);
    snd_seq_event_output_direct (seq, &event);
    const auto sentMs = nowMs();

    std::vector<unsigned char> reply;
    snd_seq_nonblock (seq, 1);

    while (nowMs() - sentMs < 3000.0 && (reply.empty() || reply.back() != 0xf7))
    {
        snd_seq_event_t* received = nullptr;

        if (snd_seq_event_input (seq, &received) < 0 || received == nullptr)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            continue;
        }

        if (received->type == SND_SEQ_EVENT_SYSEX)
        {
            const auto* bytes = static_cast<const unsigned char*> (received->data.ext.ptr);
            reply.insert (reply.end(), bytes, bytes + received->data.ext.len);
        }
    }

    std::printf ("reply after %.1f ms:", nowMs() - sentMs);

    for (const auto byte : reply)
        std::printf (" %02x", byte);

    std::printf ("\n");

    const auto wellFormed = reply.size() == 37 && reply[0] == 0xf0 && reply[1] == 0x7e && reply[3] == 0x06
                         && reply[4] == 0x02 && reply.back() == 0xf7;

    if (! wellFormed)
    {
        std::printf ("FAILED: no 37-byte identity reply from \"%s\"\n", portName.c_str());
        return 1;
    }

    std::printf ("version %d.%d%d\n", reply[12], reply[13], reply[14]);
    snd_seq_close (seq);
    return 0;
}
