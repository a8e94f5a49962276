/*
 * Runs a table of sender lists through AlsaPortSenders::others and compares each result, in order,
 * with the list that is wanted. The rows are plain data (client number, process id, client name,
 * process name), so neither a sequencer nor a sound server has to run. A row that differs is
 * printed in full, got above wanted.
 */
#include "platform/linux/AlsaPortSenders.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    // Both names are quoted, so an empty program name shows as "", and the kind is given as its
    // number. An empty list gives an empty string.
    juce::String describe (const OtherSenders& senders)
    {
        juce::StringArray lines;

        for (const auto& s : senders)
            lines.add ("\"" + s.clientName + "\" \"" + s.programName + "\" " + juce::String ((int) s.kind));

        return lines.joinIntoString ("; ");
    }
}

// Our own outputs and the framework's client are subscribed to the controller's port too: only
// other processes' clients (and the kernel's, such as another device routed to it) are named,
// each once, with the program's own name where it tells more. The sound servers' bridges are
// known by their process: any program can call its client "PipeWire-RT-Event".
TEST (AlsaPortSenders, OtherProcessesClientsAreNamedOnceAndTheBridgesKnownByTheirProcess)
{
    // Any number does, as long as no foreign row uses it: those have 977, 978, 700 to 702, -1 or
    // 0.
    constexpr int ownPid = 4242;
    using Kind = OtherSender::Kind;

    // Process id -1 marks the kernel's client and 0 a process that is not known, so neither equals
    // ownPid. Linux cuts process names at 15 characters: "VirtualKeyboardDeluxe" runs as
    // "VirtualKeyboard", which adds nothing and is dropped. "Deck" is shorter than the cut, so it
    // is a different name from "Deck Mixer" and is kept.
    const struct
    {
        const char* what;
        std::vector<AlsaPortSenders::Sender> senders;
        OtherSenders expected;
    } cases[] {
        { "none", {}, {} },
        { "this process's own clients",
          { { 128, ownPid, "Halvorn Firmware Updater", "halvorn-firmwar" }, { 129, ownPid, "Halvorn Firmware Updater", "halvorn-firmwar" } },
          {} },
        { "a program whose process has another name, beside ours",
          { { 128, ownPid, "Halvorn Firmware Updater", "halvorn-firmwar" }, { 130, 977, "Deck Mixer", "mixxx" } },
          { OtherSender ("Deck Mixer", "mixxx") } },
        { "one client on two ports, and a device routed by the kernel",
          { { 130, 977, "Deck Mixer", "mixxx" }, { 131, 977, "Deck Mixer", "mixxx" }, { 24, -1, "Keystation 49", "" } },
          { OtherSender ("Deck Mixer", "mixxx"), OtherSender ("Keystation 49") } },
        { "a process named as its client, but for case", { { 130, 977, "Mixxx", "mixxx" } }, { OtherSender ("Mixxx") } },
        { "a process name that is the client's, cut where the kernel cuts it",
          { { 130, 977, "VirtualKeyboardDeluxe", "VirtualKeyboard" } },
          { OtherSender ("VirtualKeyboardDeluxe") } },
        { "a short process name that only begins the client's", { { 130, 977, "Deck Mixer", "Deck" } }, { OtherSender ("Deck Mixer", "Deck") } },
        { "PipeWire's bridge, both its clients",
          { { 140, 700, "PipeWire-System", "pipewire" }, { 141, 700, "PipeWire-RT-Event", "pipewire" } },
          { OtherSender ("PipeWire-System", "pipewire", Kind::soundServer), OtherSender ("PipeWire-RT-Event", "pipewire", Kind::soundServer) } },
        { "JACK's bridge", { { 142, 701, "a2jmidid", "a2jmidid" } }, { OtherSender ("a2jmidid", {}, Kind::jackBridge) } },
        { "a program that calls its client as PipeWire does", { { 143, 702, "PipeWire-RT-Event", "evil" } }, { OtherSender ("PipeWire-RT-Event", "evil") } },
        { "a client whose process is not known", { { 144, 0, "PipeWire-RT-Event", "" }, { 145, 0, "a2jmidid", "" } }, { OtherSender ("PipeWire-RT-Event"), OtherSender ("a2jmidid") } },
        { "another copy of the updater is another process", { { 132, 978, "Halvorn Firmware Updater", "halvorn-firmwar" } }, { OtherSender ("Halvorn Firmware Updater", "halvorn-firmwar") } },
    };

    for (const auto& c : cases)
    {
        // The first row passes a count of 0, and data() of an empty vector may be null.
        const auto others = AlsaPortSenders::others ({ c.senders.data(), (int) c.senders.size() }, ownPid);
        EXPECT_EQ (others, c.expected) << c.what << "\n  got:  " << describe (others) << "\n  want: " << describe (c.expected);
    }
}
