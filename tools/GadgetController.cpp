/*  The Halvorn on the gadget side of a Linux USB link (configfs, usb_f_midi): a test instrument for
    the real kernel path, run as root inside the virtual machine of scripts/test-linux-usb.sh.

    It plays the controller with the emulator's own logic (the messages it recognises, its identity
    reply, its loader and image check) on the rawmidi device of the f_midi card, and does the USB
    part of the controller's life through configfs: plugged in under the product name, replugged
    into its loader under the loader's name on the update-mode command, replugged as the new
    version after a whole image. It records what it received, with arrival times, for the checks.

    HalvornGadgetController GADGET_FOLDER RECORD_FOLDER [--product NAME] [--loader-product NAME]
                            [--recovery] [--min-slice-spacing-ms MS] [--ready-file FILE]
                            [--udc NAME] [--unplug-at-slice N [--away-ms MS]]
                            [--stall-at-slice N [--stall-ms MS]] [--input-buffer BYTES]

    --stall-at-slice stops reading the rawmidi device for a while as that slice arrives, as a
    busy controller would; what the kernel could not keep meanwhile is recorded as overruns.
    --input-buffer sets the size of the rawmidi device's input buffer (1 MiB by default, which
    holds a whole image; f_midi's own is 4 KiB).
    --udc plugs into that device controller (the first of /sys/class/udc by default): with two,
    two controllers are plugged in at once, each with a gadget folder of its own.
*/

#include "emulator/ControllerMessages.h"
#include "emulator/EmulatedController.h"
#include "emulator/FirmwareLoader.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace
{
    volatile std::sig_atomic_t stopRequested = 0;

    double nowMs()
    {
        using namespace std::chrono;
        return duration<double, std::milli> (steady_clock::now().time_since_epoch()).count();
    }

    void sleepMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

    juce::String hex (const juce::uint8* data, int size) { return juce::String::toHexString (data, size, 1); }

    //==============================================================================
    /** What the controller received and did, one line each, with milliseconds since its start. */
    class Record
    {
    public:
        explicit Record (const juce::File& folderToUse)
            : folder (folderToUse), events (folder.getChildFile ("events.txt").getFullPathName().toStdString()),
              startMs (nowMs())
        {
            // Lets the checks set the controller's moments beside other programs' wall-clock times.
            events << "0.0 started at " << juce::Time::currentTimeMillis() << " ms since 1970" << std::endl;
        }

        void note (const juce::String& line)
        {
            events << juce::String (nowMs() - startMs, 1) << ' ' << line << std::endl;
        }

        void noteSlice (double arrivalMs, int size)
        {
            events << juce::String (arrivalMs - startMs, 1) << " slice " << size << std::endl;
        }

        void keepImage (const juce::Array<juce::uint8>& image, const juce::String& name) const
        {
            folder.getChildFile (name).replaceWithData (image.getRawDataPointer(), (size_t) image.size());
        }

    private:
        const juce::File folder;
        std::ofstream events;
        const double startMs;
    };

    //==============================================================================
    /** The controller's USB side: one gadget in configfs with one MIDI function. */
    class UsbGadget
    {
    public:
        explicit UsbGadget (const juce::File& folderToUse) : folder (folderToUse)
        {
            if (folder.isDirectory())
                return;

            folder.createDirectory();
            write ("idVendor", "0x1209");
            write ("idProduct", "0x0001");
            folder.getChildFile ("strings/0x409").createDirectory();
            write ("strings/0x409/manufacturer", "Tarvik");
            write ("strings/0x409/serialnumber", "HV0001");
            folder.getChildFile ("configs/c.1").createDirectory();
            folder.getChildFile ("functions/midi.usb0").createDirectory();

            // The gadget side's card is named after the folder, so that two controllers plugged
            // in at once each find their own.
            write ("functions/midi.usb0/id", getCardId());
            symlink (folder.getChildFile ("functions/midi.usb0").getFullPathName().toRawUTF8(),
                     folder.getChildFile ("configs/c.1/midi.usb0").getFullPathName().toRawUTF8());
        }

        /** The id of the card that the gadget side gets. */
        juce::String getCardId() const { return folder.getFileName().substring (0, 15); }

        /** Connects under this product string through the named device controller (the first
            one when empty): the host names the device after the string.
        */
        void plug (const juce::String& product, const juce::String& udc) const
        {
            write ("strings/0x409/product", product);
            write ("UDC", udc.isNotEmpty() ? udc : firstUdc());
        }

        void unplug() const { write ("UDC", "\n"); }

    private:
        static juce::String firstUdc()
        {
            juce::StringArray names;

            for (const auto& entry : juce::File ("/sys/class/udc").findChildFiles (juce::File::findDirectories | juce::File::findFiles, false))
                names.add (entry.getFileName());

            names.sort (false);
            return names[0];
        }

        void write (const juce::String& name, const juce::String& text) const
        {
            std::ofstream (folder.getChildFile (name).getFullPathName().toStdString()) << text.toStdString() << std::flush;
        }

        const juce::File folder;
    };

    //==============================================================================
    /** The f_midi card's rawmidi device: the bytes that reach the controller's USB endpoint. */
    class GadgetMidiPort
    {
    public:
        /** Waits up to timeoutMs for the card that a bind makes. */
        bool open (const juce::String& cardId, int timeoutMs, int bufferSize)
        {
            for (const auto endMs = nowMs() + timeoutMs; nowMs() < endMs && ! stopRequested; sleepMs (20))
            {
                const auto name = findDevice (cardId);

                if (name.isNotEmpty() && snd_rawmidi_open (&input, &output, name.toRawUTF8(), SND_RAWMIDI_NONBLOCK) == 0)
                {
                    // Nothing holds the host back: f_midi keeps what fits in this buffer and
                    // drops the rest.
                    snd_rawmidi_params_t* params = nullptr;
                    snd_rawmidi_params_alloca (&params);
                    snd_rawmidi_params_current (input, params);
                    snd_rawmidi_params_set_buffer_size (input, params, (size_t) bufferSize);
                    snd_rawmidi_params (input, params);
                    return true;
                }
            }

            return false;
        }

        void close()
        {
            if (input != nullptr)
                snd_rawmidi_close (input);

            if (output != nullptr)
                snd_rawmidi_close (output);

            input = nullptr;
            output = nullptr;
        }

        ~GadgetMidiPort() { close(); }

        /** Waits up to timeoutMs for bytes and appends what has arrived. */
        bool read (juce::Array<juce::uint8>& bytes, int timeoutMs)
        {
            pollfd fds[4];
            const auto count = snd_rawmidi_poll_descriptors (input, fds, 4);

            if (poll (fds, (nfds_t) count, timeoutMs) <= 0)
                return false;

            juce::uint8 buffer[4096];
            auto gotAny = false;

            for (ssize_t n; (n = snd_rawmidi_read (input, buffer, sizeof (buffer))) > 0;)
            {
                bytes.addArray (static_cast<const juce::uint8*> (buffer), (int) n);
                gotAny = true;
            }

            return gotAny;
        }

        /** Bytes the kernel dropped since the last call, as the input's buffer was full. */
        size_t takeOverruns()
        {
            snd_rawmidi_status_t* status = nullptr;
            snd_rawmidi_status_alloca (&status);
            return input != nullptr && snd_rawmidi_status (input, status) == 0 ? snd_rawmidi_status_get_xruns (status) : 0;
        }

        /** A reply fits the output's buffer at once; the drain waits until it has left. Input
            and output share one non-blocking descriptor.
        */
        void write (const juce::Array<juce::uint8>& bytes)
        {
            snd_rawmidi_write (output, bytes.getRawDataPointer(), (size_t) bytes.size());
            snd_rawmidi_drain (output);
        }

    private:
        static juce::String findDevice (const juce::String& cardId)
        {
            // The gadget's own card is an f_midi one with our id; the host side's card of the same
            // link carries the product string.
            for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/asound/cards").loadFileAsString()))
                if (line.contains ("f_midi") && line.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false).trim() == cardId)
                    return "hw:" + juce::String (line.trim().getIntValue()) + ",0";

            return {};
        }

        snd_rawmidi_t* input = nullptr;
        snd_rawmidi_t* output = nullptr;
    };

    //==============================================================================
    struct Settings
    {
        juce::File gadgetFolder;
        juce::File recordFolder;
        juce::String product { "Tarvik Halvorn" };
        juce::String loaderProduct { "Tarvik Halvorn" };
        bool recovery = false;
        int unplugAtSlice = 0; // the cable pulled as this slice arrives, for awayMs
        int awayMs = 3000;
        int stallAtSlice = 0; // stops reading as this slice arrives, for stallMs
        int stallMs = 8000;
        int inputBufferSize = 1 << 20;
        FirmwareLoader::Settings loader;
        juce::File readyFile;
        juce::String udc;
    };

    /** The controller's life: its application answering, its loader taking an image, and the
        replugs between them.
    */
    class GadgetController
    {
    public:
        explicit GadgetController (const Settings& settingsToUse)
            : settings (settingsToUse), record (settings.recordFolder), gadget (settings.gadgetFolder),
              loader (settings.loader), inLoader (settings.recovery)
        {
        }

        int run()
        {
            plugIn();

            if (settings.readyFile != juce::File())
                settings.readyFile.replaceWithText ("ready\n");

            juce::Array<juce::uint8> burst;
            double burstStartMs = 0.0;

            while (! stopRequested)
            {
                const auto before = burst.size();

                // A slice leaves the host as one burst of USB packets; the next comes a pacing
                // interval later. A quiet moment ends a burst.
                if (port.read (burst, burst.isEmpty() ? 200 : 40))
                {
                    if (before == 0)
                        burstStartMs = nowMs();

                    continue;
                }

                if (burst.isEmpty())
                    continue;

                handle (burst, burstStartMs);
                burst.clearQuick();
            }

            noteOverruns();
            record.note ("stopped");
            port.close();
            gadget.unplug();
            return 0;
        }

    private:
        void plugIn()
        {
            const auto& name = inLoader ? settings.loaderProduct : settings.product;
            gadget.plug (name, settings.udc);

            if (! port.open (gadget.getCardId(), 10000, settings.inputBufferSize))
            {
                record.note ("no f_midi card after plugging in as \"" + name + "\"");
                stopRequested = 1;
                return;
            }

            record.note ("plugged in as \"" + name + "\"" + (inLoader ? " (loader)" : " (application " + versionText() + ")"));
        }

        void noteOverruns()
        {
            if (const auto overruns = port.takeOverruns(); overruns > 0)
                record.note ("input overruns " + juce::String ((juce::int64) overruns));
        }

        void replug (int awayMs)
        {
            noteOverruns();
            port.close();
            gadget.unplug();
            record.note ("unplugged");
            loader.reset();
            sleepMs (awayMs);
            plugIn();
        }

        void handle (const juce::Array<juce::uint8>& bytes, double arrivalMs)
        {
            if (inLoader)
                takeSlice (bytes, arrivalMs);
            else
                takeMessages (bytes);
        }

        void takeMessages (const juce::Array<juce::uint8>& bytes)
        {
            for (const auto byte : bytes)
            {
                if (byte == 0xf0)
                    message.clearQuick();

                message.add (byte);

                if (byte != 0xf7)
                    continue;

                const auto* data = message.getRawDataPointer();

                if (ControllerMessages::isIdentityRequest (data, message.size()))
                {
                    record.note ("identity request");
                    port.write (EmulatedController::createIdentityReply (version));
                }
                else if (ControllerMessages::isUpdateModeCommand (data, message.size()))
                {
                    record.note ("update-mode command");
                    inLoader = true;
                    replug (1000);
                    return;
                }
                else
                {
                    record.note ("other message " + hex (data, message.size()));
                }

                message.clearQuick();
            }
        }

        void takeSlice (const juce::Array<juce::uint8>& bytes, double arrivalMs)
        {
            record.noteSlice (arrivalMs, bytes.size());

            if (++numSlices == settings.unplugAtSlice)
            {
                // Power lost mid-image: the partial image goes, and with its application erased
                // the controller starts in its loader again.
                record.note ("cable pulled at slice " + juce::String (numSlices));
                replug (settings.awayMs);
                return;
            }

            if (numSlices == settings.stallAtSlice)
            {
                record.note ("not reading for " + juce::String (settings.stallMs) + " ms from slice " + juce::String (numSlices));
                sleepMs (settings.stallMs);
                record.note ("reading again");
            }

            const auto verdict = loader.receive (bytes.getRawDataPointer(), bytes.size(), arrivalMs);

            if (! verdict.has_value())
                return;

            record.keepImage (loader.getLastImage(), "image-" + juce::String (++numImages) + ".syx");

            if (! verdict->isAccepted())
            {
                record.note ("image refused: " + verdict->reason);
                return;
            }

            record.note ("image accepted");
            numSlices = 0;
            version = nextVersion;
            inLoader = false;
            replug (1000);
        }

        juce::String versionText() const
        {
            return juce::String (version.major) + "." + juce::String (version.minorFirstDigit) + juce::String (version.minorSecondDigit);
        }

        const Settings settings;
        Record record;
        UsbGadget gadget;
        GadgetMidiPort port;
        FirmwareLoader loader;
        bool inLoader;
        EmulatedController::Version version;
        const EmulatedController::Version nextVersion { 1, 0, 5 };
        juce::Array<juce::uint8> message;
        int numImages = 0;
        int numSlices = 0;
    };

    std::optional<Settings> parse (const juce::StringArray& args)
    {
        if (args.size() < 2)
            return {};

        Settings settings;
        settings.gadgetFolder = juce::File (args[0]);
        settings.recordFolder = juce::File (args[1]);

        for (int i = 2; i < args.size(); ++i)
        {
            const auto hasValue = i + 1 < args.size();

            if (args[i] == "--recovery")
                settings.recovery = true;
            else if (args[i] == "--unplug-at-slice" && hasValue)
                settings.unplugAtSlice = args[++i].getIntValue();
            else if (args[i] == "--away-ms" && hasValue)
                settings.awayMs = args[++i].getIntValue();
            else if (args[i] == "--stall-at-slice" && hasValue)
                settings.stallAtSlice = args[++i].getIntValue();
            else if (args[i] == "--stall-ms" && hasValue)
                settings.stallMs = args[++i].getIntValue();
            else if (args[i] == "--input-buffer" && hasValue)
                settings.inputBufferSize = args[++i].getIntValue();
            else if (args[i] == "--product" && hasValue)
                settings.product = args[++i];
            else if (args[i] == "--loader-product" && hasValue)
                settings.loaderProduct = args[++i];
            else if (args[i] == "--min-slice-spacing-ms" && hasValue)
                settings.loader.minSliceSpacingMs = args[++i].getDoubleValue();
            else if (args[i] == "--ready-file" && hasValue)
                settings.readyFile = juce::File (args[++i]);
            else if (args[i] == "--udc" && hasValue)
                settings.udc = args[++i];
            else
                return {};
        }

        // USB MIDI carries SysEx three bytes a packet: the last one or two bytes of a slice wait
        // in the host's driver and arrive with the next slice.
        settings.loader.maxSliceSize += 2;
        return settings;
    }
}

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto settings = parse (args);

    if (! settings.has_value())
    {
        fprintf (stderr, "Usage: %s GADGET_FOLDER RECORD_FOLDER [--product NAME] [--loader-product NAME] [--recovery]\n"
                         "       [--min-slice-spacing-ms MS] [--ready-file FILE] [--udc NAME] [--unplug-at-slice N [--away-ms MS]]\n"
                         "       [--stall-at-slice N [--stall-ms MS]] [--input-buffer BYTES]\n", argv[0]);
        return 2;
    }

    std::signal (SIGTERM, [] (int) { stopRequested = 1; });
    std::signal (SIGINT, [] (int) { stopRequested = 1; });

    settings->recordFolder.createDirectory();
    return GadgetController (*settings).run();
}
