#include "platform/linux/AlsaClientNames.h"
#include "midi/ControllerPortNames.h"
#include "platform/linux/LinuxMidiSystem.h"
#include "midi/LinuxPortNames.h"
#include "midi/Utf8Text.h"

#include <gtest/gtest.h>

TEST (AlsaClientNames, AFailedOpenIsTriedAgainOnlyAfterTheRetryInterval)
{
    auto attempts = 0;
    juce::uint32 nowMs = 0xfffff000; // the millisecond counter wraps within the interval

    AlsaClientNames names ([&] (snd_seq_t*&) { ++attempts; return -ENOENT; }, [&] { return nowMs; });

    EXPECT_EQ (names.getClientName ("virtual-1"), "");
    EXPECT_EQ (0, attempts) << "not a sequencer port: nothing to ask";

    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (names.getClientName ("128-0"), "");

    EXPECT_EQ (1, attempts);

    // Asked at every detection tick: it tells the last attempt's error, without a new attempt.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (names.getOpenError(), -ENOENT);

    EXPECT_EQ (1, attempts);

    nowMs += AlsaClientNames::retryIntervalMs - 1;
    names.getClientName ("128-0");
    EXPECT_EQ (1, attempts);

    nowMs += 1;
    names.getClientName ("128-0");
    names.getClientName ("20-0");
    EXPECT_EQ (2, attempts);
}

TEST (LinuxMidiSystem, TellsWhyTheSequencerCouldNotBeOpened)
{
    LinuxMidiSystem system ([] (snd_seq_t*&) { return -EACCES; }, [] { return 0u; });

    const auto availability = system.getAvailability();
    EXPECT_FALSE (availability.isOpen);
    EXPECT_EQ (availability.reason, "Permission denied");
    EXPECT_EQ (availability.advice, "See \"man halvorn-firmware-updater\".");
    EXPECT_TRUE (system.getOutputs().isEmpty());
}

TEST (LinuxMidiSystem, ReadsClientNamesQuietly)
{
    LinuxMidiSystem system;

    testing::internal::CaptureStderr();
    const auto outputs = system.getOutputs();
    const auto timer = system.getClientName ({ "Timer", "0-0" });
    const auto through = system.getClientName ({ "Midi Through Port-0", "14-0" });
    const auto controller = system.isPortFor (productPortName, { "Tarvik Halvorn MIDI 1", "20-0" });
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE (controller) << "found by its port name alone";

    if (juce::File ("/dev/snd/seq").exists())
    {
        // The kernel's own client is always there.
        EXPECT_EQ (timer, "System");
    }
    else
    {
        EXPECT_TRUE (outputs.isEmpty());
        EXPECT_EQ (timer, "");
        EXPECT_EQ (through, "");
    }
}

// Any local program names its sequencer client as it likes, with any bytes. The name is read
// safely, and one that is not UTF-8 is never taken for the controller's.
TEST (AlsaClientNames, ANameThatIsNotUtf8IsReadSafelyAndNeverTakenForTheController)
{
    const struct
    {
        const char* bytes;
        bool isController;
    } cases[] {
        { "Tarvik Halvorn MIDI", true },
        { "Tarvik Halvorn MIDI\x80", false },
        { "\x80Tarvik Halvorn MIDI", false },
        // The framework would read the overlong NUL as the end of the name: the controller's.
        { "Tarvik Halvorn MIDI\xc0\x80" "AAAA", false },
        { "Tarvik Halvorn MIDI\xed\xa0\x80", false },
        // The kernel cuts a long product name at 31 bytes, perhaps inside a character.
        { "Tarvik Halvorn MIDI \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe7", false },
    };

    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca (&info);

    for (const auto& c : cases)
    {
        snd_seq_client_info_set_name (info, c.bytes);
        const auto name = AlsaClientNames::nameOf (info);
        const auto what = Utf8Text::escape (c.bytes);

        EXPECT_TRUE (Utf8Text::isWellFormed (name.toStdString())) << what;
        EXPECT_EQ (LinuxPortNames::isPortFor (productPortName, "Midi Through Port-0", name), c.isController) << what;
        EXPECT_EQ (name.containsChar ((juce::juce_wchar) 0xfffd), ! c.isController) << what;
    }
}

// Port names come from the same programs and the same kernel as client names: each is read as
// the client's name with the same bytes is, and UTF-8 in them is read as UTF-8.
TEST (AlsaPortList, PortNamesAreReadAsClientNamesAre)
{
    const char* const names[] {
        "Tarvik Halvorn MIDI 1",
        "Contr\xc3\xb4leur \xe6\x97\xa5\xe6\x9c\xac MIDI 1",
        "Tarvik Halvorn MIDI\x80",
        "Tarvik Halvorn MIDI\xc0\x80" "AAAA",
        "Tarvik Halvorn MIDI\xed\xa0\x80",
        "Tarvik Halvorn MIDI \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe7",
    };

    snd_seq_client_info_t* client = nullptr;
    snd_seq_client_info_alloca (&client);
    snd_seq_port_info_t* port = nullptr;
    snd_seq_port_info_alloca (&port);

    for (const auto* bytes : names)
    {
        snd_seq_client_info_set_name (client, bytes);
        snd_seq_port_info_set_name (port, bytes);
        const auto name = AlsaPortList::nameOf (port);
        const auto what = Utf8Text::escape (bytes);

        EXPECT_EQ (name, AlsaClientNames::nameOf (client)) << what;

        if (Utf8Text::isWellFormed (bytes))
        {
            EXPECT_EQ (name.toStdString(), bytes) << what;
        }
    }
}
