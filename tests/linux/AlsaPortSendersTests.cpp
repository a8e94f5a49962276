#include "platform/linux/AlsaPortSenders.h"

#include <gtest/gtest.h>

#include <vector>

// Our own outputs and the framework's client are subscribed to the controller's port too: only
// other processes' clients (and the kernel's, such as another device routed to it) are named.
TEST (AlsaPortSenders, OnlyOtherProcessesClientsAreNamedEachOnce)
{
    constexpr int ownPid = 4242;

    const struct
    {
        std::vector<AlsaPortSenders::Sender> senders;
        juce::StringArray expected;
    } cases[] {
        { {}, {} },
        { { { 128, ownPid, "Halvorn Firmware Updater" }, { 129, ownPid, "Halvorn Firmware Updater" } }, {} },
        { { { 128, ownPid, "Halvorn Firmware Updater" }, { 130, 977, "Deck Mixer" } }, { "Deck Mixer" } },
        { { { 130, 977, "Deck Mixer" }, { 131, 977, "Deck Mixer" }, { 24, -1, "Keystation 49" } }, { "Deck Mixer", "Keystation 49" } },
        { { { 132, 978, "Halvorn Firmware Updater" } }, { "Halvorn Firmware Updater" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (AlsaPortSenders::namesOfOthers ({ c.senders.data(), (int) c.senders.size() }, ownPid), c.expected);
}
