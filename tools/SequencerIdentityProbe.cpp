/*  Talks to a MIDI device through ALSA's sequencer, as any program on the host would: a test
    instrument for the real kernel path (scripts/test-linux-usb.sh) that needs nothing but alsa-lib.

    HalvornSequencerIdentityProbe PORT_NAME [SECONDS]
        waits for the sequencer port named PORT_NAME, sends the Universal Identity Request and
        prints the reply's bytes and the firmware version in it.
    HalvornSequencerIdentityProbe PORT_NAME SECONDS --update COMMAND_FILE IMAGE_FILE LOADER_PORT_NAME
        then, independently of the updater, sends the update-mode command, waits for the loader's
        port, sends the image in 256-byte slices 259 ms apart, waits for PORT_NAME to return and
        asks for the identity again: the controller's side of an update through the kernel.
    HalvornSequencerIdentityProbe PORT_NAME SECONDS --hold
        waits for the port and subscribes to it, as a program that plays the controller would,
        and stays so, sending nothing, until it is stopped.
    Exit status: 0 when every step got its answer, 1 otherwise, 2 for a wrong command line.
*/

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
    using Bytes = std::vector<unsigned char>;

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

    class Probe
    {
    public:
        Probe()
        {
            if (snd_seq_open (&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
                return;

            snd_seq_set_client_name (seq, "Halvorn probe");
            ownPort = snd_seq_create_simple_port (seq, "probe",
                                                  SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE
                                                      | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                  SND_SEQ_PORT_TYPE_APPLICATION);
        }

        ~Probe()
        {
            if (seq != nullptr)
                snd_seq_close (seq);
        }

        bool isOpen() const { return seq != nullptr; }

        /** Waits for the port and subscribes to it both ways: the sequencer drops events to a
            port that nobody subscribed to, in either direction.
        */
        bool connect (const std::string& name, double timeoutMs)
        {
            const auto startMs = nowMs();

            while (! findPort (seq, name, device))
            {
                if (nowMs() - startMs > timeoutMs)
                {
                    std::printf ("FAILED: no sequencer port \"%s\" within %.0f s\n", name.c_str(), timeoutMs / 1000.0);
                    return false;
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }

            std::printf ("port \"%s\" at %d:%d, listed after %.0f ms\n", name.c_str(), device.client, device.port, nowMs() - startMs);
            snd_seq_connect_to (seq, ownPort, device.client, device.port);
            snd_seq_connect_from (seq, ownPort, device.client, device.port);
            return true;
        }

        bool waitUntilGone (const std::string& name, double timeoutMs)
        {
            snd_seq_addr_t address {};
            const auto startMs = nowMs();

            while (findPort (seq, name, address))
            {
                if (nowMs() - startMs > timeoutMs)
                    return false;

                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }

            std::printf ("port \"%s\" gone after %.0f ms\n", name.c_str(), nowMs() - startMs);
            return true;
        }

        void send (const unsigned char* data, size_t size)
        {
            snd_seq_event_t event;
            snd_seq_ev_clear (&event);
            snd_seq_ev_set_source (&event, ownPort);
            snd_seq_ev_set_dest (&event, device.client, device.port);
            snd_seq_ev_set_direct (&event);
            snd_seq_ev_set_sysex (&event, (unsigned int) size, const_cast<unsigned char*> (data));

            while (snd_seq_event_output_direct (seq, &event) == -EAGAIN)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        /** Asks for the identity and checks the reply's version. */
        bool askIdentity (const std::string& name, const char* expectedVersion)
        {
            const unsigned char request[] = { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };
            send (request, sizeof (request));
            const auto sentMs = nowMs();
            Bytes reply;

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

            if (reply.size() != 37 || reply[0] != 0xf0 || reply[1] != 0x7e || reply[3] != 0x06 || reply[4] != 0x02 || reply.back() != 0xf7)
            {
                std::printf ("FAILED: no 37-byte identity reply from \"%s\"\n", name.c_str());
                return false;
            }

            char version[16];
            std::snprintf (version, sizeof (version), "%d.%d%d", reply[12], reply[13], reply[14]);
            std::printf ("version %s\n", version);

            if (expectedVersion != nullptr && std::strcmp (version, expectedVersion) != 0)
            {
                std::printf ("FAILED: \"%s\" reports %s, not %s\n", name.c_str(), version, expectedVersion);
                return false;
            }

            return true;
        }

    private:
        snd_seq_t* seq = nullptr;
        int ownPort = -1;
        snd_seq_addr_t device {};
    };

    Bytes readFile (const char* path)
    {
        std::ifstream file (path, std::ios::binary);
        return Bytes (std::istreambuf_iterator<char> (file), {});
    }

    /** The controller's side of an update: command, loader, paced slices, return. */
    bool update (Probe& probe, const std::string& portName, const Bytes& command, const Bytes& image, const std::string& loaderName)
    {
        probe.send (command.data(), command.size());

        if (! probe.waitUntilGone (portName, 5000.0) || ! probe.connect (loaderName, 15000.0))
            return false;

        // The loader's port is listed a moment before its driver takes data.
        std::this_thread::sleep_for (std::chrono::milliseconds (500));

        const size_t sliceSize = 256;
        const auto startMs = nowMs();
        size_t count = 0;

        for (size_t offset = 0; offset < image.size(); offset += sliceSize, ++count)
        {
            const auto dueMs = startMs + 259.0 * (double) count;

            while (nowMs() < dueMs)
                std::this_thread::sleep_for (std::chrono::microseconds (500));

            probe.send (image.data() + offset, std::min (sliceSize, image.size() - offset));
        }

        std::printf ("sent %zu slices in %.0f ms\n", count, nowMs() - startMs);
        return probe.waitUntilGone (loaderName, 10000.0) && probe.connect (portName, 15000.0);
    }
}

int main (int argc, char* argv[])
{
    const auto updating = argc == 7 && std::strcmp (argv[3], "--update") == 0;
    const auto holding = argc == 4 && std::strcmp (argv[3], "--hold") == 0;

    if (argc < 2 || (argc > 3 && ! updating && ! holding))
    {
        std::fprintf (stderr, "Usage: %s PORT_NAME [SECONDS [--update COMMAND_FILE IMAGE_FILE LOADER_PORT_NAME | --hold]]\n", argv[0]);
        return 2;
    }

    const std::string portName = argv[1];
    const auto timeoutMs = (argc >= 3 ? std::atof (argv[2]) : 10.0) * 1000.0;

    Probe probe;

    if (! probe.isOpen())
    {
        std::printf ("FAILED: no ALSA sequencer\n");
        return 1;
    }

    if (holding)
    {
        if (! probe.connect (portName, timeoutMs))
            return 1;

        std::fflush (stdout);

        for (;;)
            pause();
    }

    if (! probe.connect (portName, timeoutMs) || ! probe.askIdentity (portName, updating ? "1.03" : nullptr))
        return 1;

    if (! updating)
        return 0;

    return update (probe, portName, readFile (argv[4]), readFile (argv[5]), argv[6]) && probe.askIdentity (portName, "1.05") ? 0 : 1;
}
