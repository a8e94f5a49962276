/*
 * Checks the rule by which a port listed by a Linux sequencer is taken for one of the
 * controller's, first in the two name predicates and then in detection, in the handling of a lost
 * port and in an update. The middle tests call the detector's callbacks by hand on a virtual
 * system with either kind of port naming; the last two run a whole rig with an emulated
 * controller. What links them is the client name: it helps to find a listed port, but the report
 * of a loss brings the port name alone, so the detector has to remember a port found by its
 * client.
 */
#include "support/UpdateRig.h"

#include "device/DetectDeviceInfo.h"
#include "midi/LinuxPortNames.h"

#include <gtest/gtest.h>

namespace
{
    using PortNaming = VirtualMidiSystem::PortNaming;

    /** A port as a Linux sequencer lists it, and which controller name, if any, it carries. */
    struct ListedPort
    {
        // Used in failure messages only.
        const char* origin;
        const char* portName;
        const char* clientName;
        const juce::String* carries; // null when it is no controller port
        bool byPortNameAlone;        // found without the client, as a port that is gone must be
    };

    // The table refers to the wanted names by these pointers, and the test compares the pointers,
    // not the text. A row has to use one of them, as an equal string elsewhere would not match.
    const juce::String* const none = nullptr;
    const juce::String* const product = &productPortName;
    const juce::String* const usbAudio = &usbAudioPortName;

    juce::String describe (const ListedPort& p)
    {
        // The quotes make leading and trailing blanks visible in a failure message.
        return juce::String (p.origin) + ": \"" + p.portName + "\" of client \"" + p.clientName + "\"";
    }
}

//==============================================================================
TEST (LinuxPortNames, CarriesTheControllerNameExactlyWhereTheKernelPutsIt)
{
    // By port name alone, a port passes if it is the wanted name, or that name followed by a blank
    // and digits, or by " MIDI " and digits, with nothing after them. If the client is exactly the
    // wanted name, the rows with other endings pass too. The cut at 31 matters here: a wanted name
    // of 28 characters leaves room for " MI" and loses the number, so that port can be known by
    // its client only.
    const ListedPort ports[] = {
        // The kernel's names: client = USB product string; port = client + " MIDI " + number, or
        // client + " " + jack string (since 5.13), or the jack string alone when it begins with
        // the client's name (since 6.15); every name cut at 31 characters.
        { "product Tarvik Halvorn, port 1", "Tarvik Halvorn MIDI 1", "Tarvik Halvorn", product, true },
        { "product Tarvik Halvorn, port 2", "Tarvik Halvorn MIDI 2", "Tarvik Halvorn", product, true },
        { "product Tarvik Halvorn, port 12", "Tarvik Halvorn MIDI 12", "Tarvik Halvorn", product, true },
        { "product Tarvik Halvorn, jack alone", "Tarvik Halvorn MIDI", "Tarvik Halvorn", product, true },
        { "product Tarvik Halvorn MIDI, port 1", "Tarvik Halvorn MIDI MIDI 1", "Tarvik Halvorn MIDI", product, true },
        { "product Tarvik Halvorn MIDI, jack", "Tarvik Halvorn MIDI Controls", "Tarvik Halvorn MIDI", product, false },
        { "product Tarvik Halvorn MIDI, jack cut at 31", "Tarvik Halvorn MIDI Deck Contro", "Tarvik Halvorn MIDI", product, false },
        { "product Tarvik Halvorn MIDI, jack alone", "Tarvik Halvorn MIDI Out", "Tarvik Halvorn MIDI", product, false },
        { "product Tarvik Halvorn MIDI, jack alone as product", "Tarvik Halvorn MIDI", "Tarvik Halvorn MIDI", product, true },
        { "product Tarvik USB Audio Device, port 1", "Tarvik USB Audio Device MIDI 1", "Tarvik USB Audio Device", usbAudio, true },
        { "product Tarvik USB Audio Device, port 10 at 31", "Tarvik USB Audio Device MIDI 10", "Tarvik USB Audio Device", usbAudio, true },
        { "product Tarvik USB Audio Device MIDI, port 1 cut at 31", "Tarvik USB Audio Device MIDI MI", "Tarvik USB Audio Device MIDI", usbAudio, false },
        { "another system's name", "Tarvik Halvorn MIDI", "", product, true },
        { "another system's name", "Tarvik USB Audio Device MIDI", "", usbAudio, true },

        // Kernel names that carry neither controller name in the port or the client.
        { "product Tarvik Halvorn, jack", "Tarvik Halvorn Controls", "Tarvik Halvorn", none, false },
        { "product Tarvik Halvorn, jack cut at 31", "Tarvik Halvorn Tarvik Halvorn M", "Tarvik Halvorn", none, false },
        { "product Tarvik USB Audio Device, jack", "Tarvik USB Audio Device Halvorn", "Tarvik USB Audio Device", none, false },

        // Other ports, and names that only look alike.
        { "sequencer's own", "Timer", "System", none, false },
        { "sequencer's own", "Announce", "System", none, false },
        { "through port", "Midi Through Port-0", "Midi Through", none, false },
        { "letter case", "tarvik halvorn midi", "", none, false },
        { "letter case", "Tarvik USB Audio Device Midi", "Tarvik USB Audio Device Midi", none, false },
        { "letter case", "tarvik halvorn midi 1", "tarvik halvorn", none, false },
        { "letter case", "Tarvik Halvorn Midi 1", "Tarvik Halvorn", none, false },
        { "letter case", "Tarvik Halvorn midi MIDI 1", "Tarvik Halvorn midi", none, false },
        { "letter case", "Tarvik USB Audio Device Midi 1", "Tarvik USB Audio Device", none, false },
        { "trailing blank", "Tarvik Halvorn MIDI 1 ", "Tarvik Halvorn", none, false },
        { "trailing blank", "Tarvik Halvorn MIDI ", "Tarvik Halvorn MIDI ", none, false },
        { "leading blank", " Tarvik Halvorn MIDI 1", " Tarvik Halvorn", none, false },
        { "no number", "Tarvik Halvorn MIDI ", "Tarvik Halvorn", none, false },
        { "no number", "Tarvik Halvorn MIDI MIDI ", "Tarvik Halvorn", none, false },
        { "no number", "Tarvik Halvorn MIDI MIDI", "Tarvik Halvorn", none, false },
        { "not only digits", "Tarvik Halvorn MIDI 10x", "Tarvik Halvorn", none, false },
        { "not only digits", "Tarvik Halvorn MIDI -1", "Tarvik Halvorn", none, false },
        { "not only digits", "Tarvik Halvorn MIDI 1 2", "Tarvik Halvorn", none, false },
        { "two blanks", "Tarvik Halvorn MIDI  1", "Tarvik Halvorn", none, false },
        { "begins the same", "Tarvik Halvorn MIDI Pro MIDI 1", "Tarvik Halvorn MIDI Pro", none, false },
        { "begins the same", "Tarvik USB Audio Device MIDI Pro MIDI 1", "Tarvik USB Audio Device MIDI Pro", none, false },
        { "only the beginning", "Tarvik Halvorn", "Tarvik", none, false },
        { "only the beginning", "Tarvik Halvorn MI", "Tarvik Halvorn MI", none, false },
    };

    for (const auto& p : ports)
    {
        // Each row is tried against both names, so a port of one kind must also be turned down as
        // the other, and a row with none must fail both.
        for (const auto* wanted : { product, usbAudio })
        {
            const auto expected = p.carries == wanted;
            EXPECT_EQ (expected, LinuxPortNames::isPortFor (*wanted, p.portName, p.clientName)) << describe (p) << " as " << *wanted;
            // A port that does not carry the name at all must not pass by its port name either,
            // whatever the row says in its last field.
            EXPECT_EQ (expected && p.byPortNameAlone, LinuxPortNames::isPortNameFor (*wanted, p.portName)) << describe (p) << " as " << *wanted;
        }
    }
}

// Of several matching ports the last one listed is taken, whichever of the two names it carries
// and whatever its number: with number 2 listed before number 1, number 1 is chosen. With exact
// naming, numbered ports and the client do not count, and no match leaves the name empty.
TEST (LinuxPortNames, DetectionPicksTheLastListedControllerPortByTheRule)
{
    struct Case
    {
        PortNaming naming;
        std::vector<std::pair<const char*, const char*>> outputs; // port name, client name
        juce::String expected;
    };

    const Case cases[] = {
        { PortNaming::linuxKernel, { { "Midi Through Port-0", "Midi Through" }, { "Tarvik Halvorn MIDI 1", "Tarvik Halvorn" } }, "Tarvik Halvorn MIDI 1" },
        { PortNaming::linuxKernel, { { "Tarvik Halvorn MIDI Controls", "Tarvik Halvorn MIDI" }, { "Timer", "System" } }, "Tarvik Halvorn MIDI Controls" },
        { PortNaming::linuxKernel, { { "Tarvik Halvorn MIDI 1", "Tarvik Halvorn" }, { "Tarvik USB Audio Device MIDI 1", "Tarvik USB Audio Device" } }, "Tarvik USB Audio Device MIDI 1" },
        { PortNaming::linuxKernel, { { "Tarvik Halvorn MIDI 2", "Tarvik Halvorn" }, { "Tarvik Halvorn MIDI 1", "Tarvik Halvorn" } }, "Tarvik Halvorn MIDI 1" },
        { PortNaming::linuxKernel, { { "Tarvik Halvorn Controls", "Tarvik Halvorn" }, { "Tarvik Halvorn MIDI Pro MIDI 1", "Tarvik Halvorn MIDI Pro" } }, "" },
        { PortNaming::exact, { { "Tarvik Halvorn MIDI 1", "Tarvik Halvorn" }, { "Tarvik Halvorn MIDI Controls", "Tarvik Halvorn MIDI" } }, "" },
        { PortNaming::exact, { { "Tarvik Halvorn MIDI", "" }, { "Tarvik Halvorn MIDI 1", "Tarvik Halvorn" } }, "Tarvik Halvorn MIDI" },
    };

    for (const auto& c : cases)
    {
        // A new system for each case, filled in the order of the table, because the order of
        // listing decides the result.
        auto system = std::make_shared<VirtualMidiSystem> (c.naming);
        std::vector<VirtualMidiSystem::PortId> outputs;

        for (const auto& [name, client] : c.outputs)
            outputs.push_back (system->addOutput (name, {}, client));

        MidiManager::Ptr manager = new MidiManager (system);
        ApplicationEngine::State state;
        ApplicationEngine::Updater updater { state };
        ApplicationEngine::DetectDeviceInfo detector (manager, updater, state);

        // One pass of detection, run directly, so that no message loop is needed.
        detector.timerCallback();

        EXPECT_EQ (c.expected, state.devicePortName) << c.expected;
        EXPECT_EQ (c.expected.isNotEmpty(), state.hardwareDetected) << c.expected;

        // The port is opened under its listed name, and only that one.
        for (size_t i = 0; i < outputs.size(); ++i)
            EXPECT_EQ (c.expected == c.outputs[i].first ? 1 : 0, system->getNumOpenConnections (outputs[i])) << c.outputs[i].first;
    }
}

// A loss report carries the port name without its client. A name that passes by itself must send
// the application back to detection, and any other must leave its state alone.
TEST (LinuxPortNames, LossOfAPortNamedByTheRuleRestartsDetection)
{
    struct Case
    {
        PortNaming naming;
        juce::String lost;
        bool expectReset;
    };

    const Case cases[] = {
        { PortNaming::linuxKernel, "Tarvik Halvorn MIDI 1", true },
        { PortNaming::linuxKernel, "Tarvik Halvorn MIDI MIDI 2", true },
        { PortNaming::linuxKernel, "Tarvik USB Audio Device MIDI 1", true },
        { PortNaming::linuxKernel, "Tarvik Halvorn MIDI Controls", false }, // its client is gone with it
        { PortNaming::linuxKernel, "Midi Through Port-0", false },
        { PortNaming::linuxKernel, "Tarvik Halvorn MIDI 1 ", false },
        { PortNaming::exact, "Tarvik Halvorn MIDI 1", false },
        { PortNaming::exact, "Tarvik Halvorn MIDI", true },
    };

    for (const auto& c : cases)
    {
        // No ports are added and no detection has run, so the detector has no earlier find to go
        // by and judges by the name in the report.
        MidiManager::Ptr manager = new MidiManager (std::make_shared<VirtualMidiSystem> (c.naming));
        ApplicationEngine::State state;
        ApplicationEngine::Updater updater { state };
        ApplicationEngine::DetectDeviceInfo detector (manager, updater, state);
        // Stopped first, so that a running timer at the end can only mean that the loss started
        // detection again.
        detector.stopTimer();
        state.firmwareVersion = 1.03;
        state.hardwareDetected = true;

        detector.midiOutputDeviceDisconnected ({ c.lost });

        // A reset shows in three places together: the version goes back to 0.0, the hardware
        // counts as not detected, and the timer runs. Without a reset all three stay as they were
        // set above.
        EXPECT_DOUBLE_EQ (c.expectReset ? 0.0 : 1.03, state.firmwareVersion) << c.lost;
        EXPECT_EQ (! c.expectReset, state.hardwareDetected) << c.lost;
        EXPECT_EQ (c.expectReset, detector.isTimerRunning()) << c.lost;
    }
}

TEST (LinuxPortNames, PortFoundByItsClientIsKnownWhenItsLossIsReportedAfterATickMissedIt)
{
    // In emergency mode detection goes on polling, and a tick may run between the port
    // leaving the list and the manager reporting it gone.
    auto system = std::make_shared<VirtualMidiSystem> (PortNaming::linuxKernel);
    // This name does not pass by itself; the port is found because its client carries the wanted
    // name.
    const auto port = system->addOutput ("Tarvik Halvorn MIDI Controls", {}, productPortName);
    MidiManager::Ptr manager = new MidiManager (system);
    ApplicationEngine::State state;
    ApplicationEngine::Updater updater { state };
    ApplicationEngine::DetectDeviceInfo detector (manager, updater, state);
    state.emergencyMode = true;

    detector.timerCallback();
    ASSERT_EQ (state.devicePortName, "Tarvik Halvorn MIDI Controls");

    system->unplug (port);
    // This pass finds no port and empties devicePortName, so the report that follows cannot be
    // matched against that field any more.
    detector.timerCallback();
    ASSERT_EQ (state.devicePortName, "");

    detector.midiOutputDeviceDisconnected ({ "Tarvik Halvorn MIDI Deck" });
    EXPECT_TRUE (state.emergencyMode) << "another port";

    // Neither the rule for bare names nor the current state knows this port now. The detector must
    // still recognise it as the one it found last, and leave emergency mode. The similar name
    // before it shows that not just any port with the same beginning will do.
    detector.midiOutputDeviceDisconnected ({ "Tarvik Halvorn MIDI Controls" });
    EXPECT_FALSE (state.emergencyMode);
}

//==============================================================================
TEST (LinuxPortNames, ControllerFoundByItsClientIsFoundAgainAfterItLeaves)
{
    // Again a port that only its client identifies, this time through a whole cycle of plugging
    // in, unplugging and plugging in again.
    EmulatedController::Options options;
    options.portNames = { "Tarvik Halvorn MIDI Controls" };
    options.clientName = productPortName;
    UpdateRig rig (PortNaming::linuxKernel, options);

    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));
    EXPECT_TRUE (rig.listener.isHardwareDetected());

    rig.controller.unplug();
    // Waits until the loss has been reported in full before the controller returns; otherwise the
    // second find could not be told from the first.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.hasReportedVersion (0.0) && ! rig.listener.isHardwareDetected(); }));

    rig.controller.plugIn();
    EXPECT_TRUE (rig.waitForVersion (1.03));
    EXPECT_TRUE (rig.listener.isHardwareDetected());
}

TEST (LinuxPortNames, UpdateGoesToThePortAsTheKernelNamesIt)
{
    const juce::String portName ("Tarvik Halvorn MIDI 1");

    EmulatedController::Options options;
    options.portNames = { portName };
    options.clientName = "Tarvik Halvorn";
    UpdateRig rig (PortNaming::linuxKernel, options);

    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));
    ASSERT_TRUE (rig.engine->startUpdate());

    // Only the name as listed reaches the controller: nothing is listed under the wanted name.
    const auto receivedAtPort = [&] (const std::function<bool (const juce::MidiMessage&)>& kind)
    {
        // Keeps the order of arrival, so front() is the earliest message of its kind.
        std::vector<VirtualMidiSystem::ReceivedMessage> result;

        for (const auto& r : rig.controller.getReceived (portName))
            if (kind (r.message))
                result.push_back (r);

        return result;
    };

    // The command's time of arrival is needed below, so the test waits until the port has it.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return ! receivedAtPort (UpdateRig::isUpdateModeCommand).empty(); }));
    const auto commandTime = receivedAtPort (UpdateRig::isUpdateModeCommand).front().timeMs;

    // After the five-second wait the first slices reach the port, now the controller's loader's.
    const auto isSlice = [] (const juce::MidiMessage& m) { return ! UpdateRig::isIdentityRequest (m) && ! UpdateRig::isUpdateModeCommand (m); };
    // The limit of 10 s has to cover the wait after the command as well as the first three slices,
    // since this rig runs in real time.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return receivedAtPort (isSlice).size() >= 3; }, 10000)) << rig.describe();

    // Read once more after the wait, so it may hold more than three slices; the checks below go by
    // what is there.
    const auto slices = receivedAtPort (isSlice);
    EXPECT_GE (slices.front().timeMs - commandTime, 5000.0);
    EXPECT_EQ (EmulatedController::State::loader, rig.controller.getState());
    EXPECT_EQ (1u, receivedAtPort (UpdateRig::isUpdateModeCommand).size());

    juce::Array<juce::uint8> sent;

    for (const auto& s : slices)
        sent.addArray (s.message.getRawData(), s.message.getRawDataSize());

    const auto image = BuiltInFirmware::getImage();
    // The update is still going on, so what has arrived is compared with the beginning of the
    // image, cut to the same length.
    EXPECT_EQ (juce::Array<juce::uint8> (image.getRawDataPointer(), sent.size()), sent);
}
