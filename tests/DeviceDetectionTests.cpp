/*
 * Drives the updater's controller detection against emulated controllers on a virtual MIDI system
 * and checks the record it keeps and what its listeners hear. Most detection tests use a rig that
 * ticks the detector by hand, passes it replies directly and then delivers the pending
 * notifications, so each step's result can be checked at once. A reply counts only while a poll is
 * open, so those tests tick before they hand one in. Later tests let the message loop run the
 * timer, alone or inside a whole engine, while controllers come and go. The last test checks the
 * version comparison without any detection.
 */
#include "support/MessageLoop.h"
#include "support/RecordingEngineListener.h"

#include "device/DetectDeviceInfo.h"
#include "device/UpdateAvailability.h"
#include "emulator/EmulatedController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Bytes = juce::Array<juce::uint8>;
using MessageLoop::waitFor;

namespace
{
    /** Counts what reaches the program's inputs, on the MIDI input thread. */
    struct InputCounter : public MidiManager::Listener
    {
        void midiMessageReceived (MidiInputPort*, const juce::MidiMessage&) override { ++count; }
        // Atomic because the input thread raises it while the test's thread reads it in its wait.
        std::atomic<int> count { 0 };
    };

    /** Detection on its own, with a record and notifiers of the test's own. Its timer runs
        only while a test dispatches the message loop; tests may tick it by hand instead.
    */
    struct DetectionRig
    {
        DetectionRig()
        {
            // The rig stands in for the engine here: the listener hangs directly on the updater
            // that detection reports through.
            updater.listeners.add (&listener);
            detector = std::make_unique<ApplicationEngine::DetectDeviceInfo> (manager, updater, state);
        }

        // Runs the pending notifications now, on the calling thread, instead of waiting for the
        // message loop. An updater with nothing pending stays quiet, so a listener entry shows
        // that detection really triggered one.
        void deliverNotifications()
        {
            updater.firmwareVersionUpdater.handleUpdateNowIfNeeded();
            updater.hardwareDetectedUpdater.handleUpdateNowIfNeeded();
        }

        /** The record as detection keeps it once the controller was found and gave its version,
            and the listener told so; the listener's record starts afresh.
        */
        void announce (double version)
        {
            // Writes the record directly, with no reply involved, so a test can start from a known
            // controller without a poll having been opened or ended.
            state.firmwareVersion = version;
            state.hardwareDetected = true;
            updater.firmwareVersionUpdater.triggerAsyncUpdate();
            updater.hardwareDetectedUpdater.triggerAsyncUpdate();
            deliverNotifications();
            listener.events.clear();
            listener.versions.clear();
            listener.detected.clear();
        }

        // Hands the bytes to detection on the calling thread, past the virtual ports. The record
        // can be checked as soon as this returns; the listener hears of it only after
        // deliverNotifications().
        void receive (const Bytes& bytes)
        {
            detector->midiMessageReceived (nullptr, juce::MidiMessage (bytes.begin(), bytes.size(), 0.0));
        }

        /** One tick that finds a controller which never answers by itself: the tests hand
            detection the replies.
        */
        void askSilentController()
        {
            silentController = std::make_unique<EmulatedController> (system);
            silentController->setAnswersIdentityRequests (false);
            silentController->plugIn();
            // The tick opens the poll that a later receive() answers. Without it even a correct
            // reply would be ignored, as no request would be waiting for one.
            detector->timerCallback();
        }

        // The order of these members matters: the detector is built from the manager, updater and
        // state, and members are destroyed in reverse. So the silent controller goes first, then
        // the detector, and only then what the detector uses.
        std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
        MidiManager::Ptr manager = new MidiManager (system);
        ApplicationEngine::State state;
        ApplicationEngine::Updater updater { state };
        RecordingEngineListener listener;
        std::unique_ptr<ApplicationEngine::DetectDeviceInfo> detector;
        std::unique_ptr<EmulatedController> silentController;
    };

    // Starts from a valid reply for version 1.03 and overwrites single bytes. Indexes count from
    // the leading F0, so the version is at 12, 13 and 14: { 14, 5 } turns 01 00 03 into 01 00 05,
    // which reads as 1.05.
    Bytes replyWith (std::initializer_list<std::pair<int, juce::uint8>> changes)
    {
        auto reply = EmulatedController::createIdentityReply ({ 1, 0, 3 });

        for (const auto& [index, value] : changes)
            reply.set (index, value);

        return reply;
    }

    // Makes only the length wrong: bytes are taken out or put in at index 20, behind the version
    // at 12 to 14, and the closing F7 stays last. The length asked for must be above 20, since
    // index 20 has to exist for a byte to be removed there.
    Bytes replyOfLength (int length)
    {
        auto reply = EmulatedController::createIdentityReply ({ 1, 0, 3 });

        while (reply.size() > length)
            reply.remove (20);

        while (reply.size() < length)
            reply.insert (20, 0x11);

        return reply;
    }

    // The universal identity request, with 7F as the device ID that addresses all devices. F0 and
    // F7 are included because the raw data it is compared with holds them too.
    const Bytes identityRequest { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };

    int countIdentityRequests (const EmulatedController& controller, const juce::String& portName = {})
    {
        auto count = 0;

        // Compares whole messages, so other traffic to the controller does not count.
        for (const auto& r : controller.getReceived (portName))
            count += Bytes (r.message.getRawData(), r.message.getRawDataSize()) == identityRequest ? 1 : 0;

        return count;
    }
}

//==============================================================================
TEST (DeviceDetection, ReadsTheVersionOnlyFromAnExactReply)
{
    struct Case
    {
        const char* name;
        Bytes reply;
        double expectedVersion; // 0 when the reply must be ignored
    };

    // The indexes name the field under test: 2 is the device ID, 4 the kind of message, 7 the end
    // of the manufacturer's ID, 8 the family, 10 and 11 the family member, 12 to 14 the version.
    // The version's first byte goes before the point and the other two follow it as decimal text:
    // 01 0A 03 gives "1." then "10" then "3", so 1.103.
    const Case cases[] = {
        { "device ID 00", replyWith ({}), 1.03 },
        { "any family member high byte", replyWith ({ { 11, 0x55 } }), 1.03 },
        { "device ID 01", replyWith ({ { 2, 0x01 } }), 0.0 },
        { "36 bytes", replyOfLength (36), 0.0 },
        { "38 bytes", replyOfLength (38), 0.0 },
        { "not universal", replyWith ({ { 1, 0x7d } }), 0.0 },
        { "not an identity reply", replyWith ({ { 4, 0x01 } }), 0.0 },
        { "other manufacturer", replyWith ({ { 7, 0x3e } }), 0.0 },
        { "other family", replyWith ({ { 8, 0x2d } }), 0.0 },
        { "other family member", replyWith ({ { 10, 0x18 } }), 0.0 },
        { "version 01 00 05", replyWith ({ { 12, 1 }, { 13, 0 }, { 14, 5 } }), 1.05 },
        { "version 02 00 00", replyWith ({ { 12, 2 }, { 13, 0 }, { 14, 0 } }), 2.0 },
        { "version 01 0A 03", replyWith ({ { 12, 1 }, { 13, 10 }, { 14, 3 } }), 1.103 },
    };

    for (const auto& c : cases)
    {
        // A fresh rig for each case, because an accepted reply ends the poll and would make the
        // next case's reply be ignored.
        DetectionRig rig;
        rig.askSilentController();
        rig.receive (c.reply);
        rig.deliverNotifications();

        const auto accepted = c.expectedVersion > 0.0;
        EXPECT_DOUBLE_EQ (c.expectedVersion, rig.state.firmwareVersion) << c.name;
        EXPECT_EQ (accepted ? juce::Array<double> { c.expectedVersion } : juce::Array<double>(), rig.listener.versions) << c.name;
        // An accepted reply stops the polling; a refused one must leave it running, so that the
        // controller is asked again.
        EXPECT_EQ (! accepted, rig.detector->isTimerRunning()) << c.name;
    }
}

// The number is built from the bytes' text, and different bytes can give the same text's value:
// detection keeps the number for showing and the bytes for telling versions apart.
TEST (DeviceDetection, VersionsWhoseNumbersCollideDifferByTheirBytes)
{
    const struct
    {
        FirmwareVersion first, second;
        double number;
    } collisions[] {
        { { 1, 0, 5 }, { 1, 0, 50 }, 1.05 },   // "1.05", "1.050": the second is not the built-in firmware
        { { 1, 0, 1 }, { 1, 0, 10 }, 1.01 },   // "1.01", "1.010"
        { { 1, 0, 1 }, { 1, 0, 100 }, 1.01 },  // "1.01", "1.0100"
        { { 1, 1, 0 }, { 1, 10, 0 }, 1.1 },    // "1.10", "1.100"
    };

    // Returns the number and the bytes that one reply leaves in the record. Each version gets a
    // rig of its own, so the second reading cannot be affected by the first.
    const auto read = [] (FirmwareVersion v)
    {
        DetectionRig rig;
        rig.askSilentController();
        rig.receive (replyWith ({ { 12, v.major }, { 13, v.minorFirstDigit }, { 14, v.minorSecondDigit } }));
        return std::pair<double, FirmwareVersion> (rig.state.firmwareVersion, rig.state.firmwareVersionBytes);
    };

    for (const auto& c : collisions)
    {
        const auto [firstNumber, firstBytes] = read (c.first);
        const auto [secondNumber, secondBytes] = read (c.second);
        const auto what = c.first.toText() + " and " + c.second.toText();

        EXPECT_DOUBLE_EQ (firstNumber, c.number) << what;
        EXPECT_EQ (firstBytes, c.first) << what;
        EXPECT_EQ (secondBytes, c.second) << what;
        EXPECT_NE (firstBytes, secondBytes) << what;
        // Only the first row starts with the built-in 1.0.5, so this expects true there and false
        // in the others. Its partner 1.0.50 gives the same number, 1.05, and must still not count
        // as built in.
        EXPECT_EQ (firstBytes.isBuiltIn(), c.first == FirmwareVersion (1, 0, 5)) << what;
        EXPECT_FALSE (secondBytes.isBuiltIn()) << what;
    }

    EXPECT_FALSE (FirmwareVersion().isBuiltIn()) << "no version read is not the built-in one";
}

TEST (DeviceDetection, PresenceAndVersionReachTheListenersOnlyWhenTheyChange)
{
    DetectionRig rig;
    // From here on ticks come only from the test, so the number of listener entries can be
    // compared exactly.
    rig.detector->stopTimer();

    const auto ticks = [&rig] (int n)
    {
        for (int i = 0; i < n; ++i)
        {
            rig.detector->timerCallback();
            // Delivered after each tick: several triggers before one delivery would merge into a
            // single call and hide a notification repeated by a later tick.
            rig.deliverNotifications();
        }
    };

    // The first tick's "not detected" is told although nothing changed: it shows the LED.
    ticks (3);
    EXPECT_EQ (rig.listener.detected, juce::Array<bool> (false));

    rig.askSilentController();
    ticks (3);
    // Four ticks have found the controller by now, one in askSilentController() and three here,
    // yet "detected" is told once.
    EXPECT_EQ (rig.listener.detected, juce::Array<bool> (false, true));

    // Lost before it gave a version: presence goes, the version (never known) is not told.
    rig.detector->midiOutputDeviceDisconnected ({ productPortName });
    rig.deliverNotifications();
    ticks (3);
    // The loss adds the second false. The controller is still plugged in, so the next tick finds
    // it again and adds the second true.
    EXPECT_EQ (rig.listener.detected, juce::Array<bool> (false, true, false, true));
    EXPECT_TRUE (rig.listener.versions.isEmpty());

    // Known, then lost twice over: 0.0 is told once.
    rig.receive (replyWith ({}));
    rig.deliverNotifications();

    for (int i = 0; i < 2; ++i)
    {
        rig.detector->midiOutputDeviceDisconnected ({ productPortName });
        rig.deliverNotifications();
    }

    // 1.03 comes from the reply and 0.0 from the first loss. The second loss finds the version
    // already at 0.0 and adds nothing.
    EXPECT_EQ (rig.listener.versions, juce::Array<double> (1.03, 0.0));
}

TEST (DeviceDetection, AReplyForAPollThatIsOverChangesNothing)
{
    struct Case
    {
        const char* name;
        // Whatever closes the poll opened by askSilentController(), before the late reply comes
        // in.
        std::function<void (DetectionRig&)> endThePoll;
        // Whether the timer should be running at the end; the late reply must not alter it either
        // way.
        bool expectPolling;
    };

    const Case cases[] = {
        { "an update started", [] (DetectionRig& rig) { rig.detector->pauseForUpdate(); }, false },
        // The reply waited on the input thread while the loss was handled: it belongs to the
        // poll before the restart and must not stop the new one.
        { "the port was lost and polling restarted", [] (DetectionRig& rig) { rig.detector->midiOutputDeviceDisconnected ({ productPortName }); }, true },
        { "the last tick found no controller", [] (DetectionRig& rig)
          {
              rig.silentController->unplug();
              rig.detector->timerCallback();
          },
          true },
        { "a reply was already taken", [] (DetectionRig& rig) { rig.receive (replyWith ({ { 14, 4 } })); }, false },
    };

    for (const auto& c : cases)
    {
        DetectionRig rig;
        rig.askSilentController();
        c.endThePoll (rig);
        // Taken after the poll has ended, since ending it can itself set a version: 1.04 where a
        // reply was already taken, 0.0 in the other cases.
        const double versionBefore = rig.state.firmwareVersion;
        rig.deliverNotifications();
        // Drops what ending the poll told the listener, so that a version found later can only
        // come from the late reply.
        rig.listener.versions.clear();

        // Carries 1.05, which differs from each possible earlier version, so taking it by mistake
        // would show.
        rig.receive (replyWith ({ { 14, 5 } }));
        rig.deliverNotifications();

        EXPECT_DOUBLE_EQ (versionBefore, rig.state.firmwareVersion) << c.name;
        EXPECT_TRUE (rig.listener.versions.isEmpty()) << c.name;
        EXPECT_EQ (c.expectPolling, rig.detector->isTimerRunning()) << c.name;
    }
}

TEST (DeviceDetection, ARaceBetweenAReplyAndARestartEndsConsistently)
{
    // A reply on the input thread and a port-loss restart on the message thread, many times
    // over: whichever comes first, polling ends up running, or stopped with a version that a
    // running poll accepted; never stopped with no version.
    for (int i = 0; i < 200; ++i)
    {
        DetectionRig rig;
        rig.askSilentController();
        const auto reply = replyWith ({ { 14, 5 } });

        // Plays the MIDI input thread, while the test's own thread plays the message thread and
        // handles the loss.
        std::thread input ([&] { rig.receive (reply); });
        rig.detector->midiOutputDeviceDisconnected ({ productPortName });
        // Both sides must be finished before the record is read below.
        input.join();

        // Both orders must end alike. If the reply comes first, 1.05 is taken and the loss then
        // resets it to 0.0 and restarts polling; if the loss comes first, the reply belongs to the
        // old poll and is ignored.
        const auto polling = rig.detector->isTimerRunning();
        EXPECT_TRUE (polling) << "run " << i << ": restarted polling must survive a reply for the poll before";
        EXPECT_DOUBLE_EQ (0.0, rig.state.firmwareVersion) << "run " << i;

        // One failed run is enough; going on could repeat the same failure up to 200 times.
        if (! polling)
            break;
    }
}

TEST (DeviceDetection, FaultyOrSilentControllerIsPolledUntilItAnswers)
{
    struct Case
    {
        const char* name;
        std::function<void (EmulatedController&)> fault;
    };

    const Case cases[] = {
        { "other device ID", [] (EmulatedController& c) { c.setIdentityReplyOverride (replyWith ({ { 2, 0x01 } })); } },
        { "short reply", [] (EmulatedController& c) { c.setIdentityReplyOverride (replyOfLength (36)); } },
        { "long reply", [] (EmulatedController& c) { c.setIdentityReplyOverride (replyOfLength (38)); } },
        { "no reply", [] (EmulatedController& c) { c.setAnswersIdentityRequests (false); } },
    };

    for (const auto& c : cases)
    {
        // Declared before the rig so that it outlives the manager it is registered with.
        InputCounter counter;
        DetectionRig rig;
        EmulatedController controller (rig.system);
        rig.manager->addListener (&counter);
        c.fault (controller);
        controller.plugIn();

        // Two ticks: once the second answer is in, the first has been through detection.
        rig.detector->timerCallback();
        rig.detector->timerCallback();
        // Zero for the controller that does not answer, in which case the wait below is over at
        // once.
        const auto expectedAnswers = controller.getNumIdentityReplies();
        ASSERT_TRUE (waitFor ([&] { return counter.count == expectedAnswers; }, 5000, false)) << c.name;

        // One request per tick: a reply that was refused, or never came, must not stop the asking.
        EXPECT_EQ (2, countIdentityRequests (controller)) << c.name;
        EXPECT_DOUBLE_EQ (0.0, rig.state.firmwareVersion) << c.name;
        EXPECT_TRUE (rig.detector->isTimerRunning()) << c.name;
        // Presence comes from finding the port, not from an answer, so a faulty controller still
        // counts as detected.
        EXPECT_TRUE (rig.state.hardwareDetected) << c.name;

        // Undoes either kind of fault, whichever this case had set. The next tick's request then
        // gets a proper reply, and the same poll cycle has to accept it without a restart.
        controller.clearIdentityReplyOverride();
        controller.setAnswersIdentityRequests (true);
        rig.detector->timerCallback();
        EXPECT_TRUE (waitFor ([&] { return rig.state.firmwareVersion == 1.03; }, 5000, false)) << c.name;
        rig.manager->removeListener (&counter);
    }
}

// Whether the controller runs its firmware is known only by asking: in emergency mode it is
// asked until it counts as silent, as in its recovery mode, and then no more.
TEST (DeviceDetection, EmergencyModeAsksOnlyUntilTheControllerIsSilent)
{
    DetectionRig rig;
    EmulatedController controller (rig.system);
    controller.powerOnInRecoveryMode();
    rig.state.emergencyMode = true;

    // Three times as many ticks as requests allowed: the last two thirds must pass without another
    // request, which the exact count below checks.
    for (int tick = 0; tick < 3 * ApplicationEngine::DetectDeviceInfo::silentAfterRequests; ++tick)
        rig.detector->timerCallback();

    EXPECT_EQ (productPortName, rig.state.devicePortName);
    EXPECT_TRUE (rig.state.hardwareDetected);
    // The connections stay open after the asking has ended; silence is not treated as a loss.
    EXPECT_EQ (2, controller.getNumOpenConnections());
    EXPECT_EQ (ApplicationEngine::DetectDeviceInfo::silentAfterRequests, countIdentityRequests (controller, productPortName));
    EXPECT_TRUE (rig.detector->isControllerSilent());
    // The timer goes on although no more requests are sent, unlike after an accepted reply, which
    // stops it.
    EXPECT_TRUE (rig.detector->isTimerRunning());
}

TEST (DeviceDetection, EmergencyModeStillReadsTheVersionOfARunningController)
{
    DetectionRig rig;
    EmulatedController controller (rig.system);
    controller.plugIn();
    // Set before the first tick, so that the very first request is already made in emergency mode.
    rig.state.emergencyMode = true;

    rig.detector->timerCallback();

    EXPECT_TRUE (waitFor ([&] { return rig.state.firmwareVersion == 1.03; }, 5000, false));
    EXPECT_FALSE (rig.detector->isControllerSilent());
}

TEST (DeviceDetection, TheLastListedControllerPortWins)
{
    // Both orders are tried, so a preference for one of the two names would fail in one of them.
    const juce::StringArray orders[] = { { productPortName, usbAudioPortName }, { usbAudioPortName, productPortName } };

    for (const auto& names : orders)
    {
        DetectionRig rig;
        EmulatedController::Options options;
        options.portNames = names;
        EmulatedController controller (rig.system, options);
        controller.plugIn();

        rig.detector->timerCallback();

        EXPECT_EQ (names[1], rig.state.devicePortName);
        // Only the chosen port is asked; the other one must receive no request at all.
        EXPECT_EQ (1, countIdentityRequests (controller, names[1]));
        EXPECT_EQ (0, countIdentityRequests (controller, names[0]));
        EXPECT_TRUE (waitFor ([&] { return rig.state.firmwareVersion == 1.03; }, 5000, false)) << names[1];
    }
}

TEST (DeviceDetection, NamesMustMatchExactly)
{
    // Near misses in letter case, with an added number or with a leading space: a comparison that
    // ignores case, trims or looks for a part of the name would accept some of them.
    for (const auto* name : { "tarvik halvorn midi", "TARVIK HALVORN MIDI", "Tarvik USB Audio Device Midi",
                              "Tarvik Halvorn MIDI 2", " Tarvik Halvorn MIDI" })
    {
        DetectionRig rig;
        EmulatedController::Options options;
        options.portNames = { name };
        EmulatedController controller (rig.system, options);
        controller.plugIn();

        rig.detector->timerCallback();
        rig.deliverNotifications();

        EXPECT_TRUE (rig.state.devicePortName.isEmpty()) << name;
        // The single false is the first tick's report, which is made even when nothing was found.
        EXPECT_EQ (juce::Array<bool> { false }, rig.listener.detected) << name;
        // A port with another name must be neither opened nor written to, as it may belong to a
        // different device.
        EXPECT_EQ (0, controller.getNumOpenConnections()) << name;
        EXPECT_TRUE (controller.getReceived().empty()) << name;
    }
}

TEST (DeviceDetection, PortLossResetsDetectionAtOnceOrWhenTheUpdateEnds)
{
    // Each case loses one port while the record says that a controller with 1.03 is present, and
    // expects either a full reset or no change at all.
    struct Case
    {
        const char* name;
        bool duringUpdate;
        juce::String lostPort;
        bool expectReset;
    };

    const Case cases[] = {
        { "idle, product port", false, productPortName, true },
        { "idle, USB audio port", false, usbAudioPortName, true },
        { "during an update", true, productPortName, true },
        { "another port", false, "Some Other MIDI", false },
    };

    for (const auto& c : cases)
    {
        DetectionRig rig;

        // Both branches leave the timer stopped, so a timer found running at the end was started
        // by the reset.
        if (c.duringUpdate)
            rig.detector->pauseForUpdate();
        else
            rig.detector->stopTimer();

        rig.announce (1.03);
        // Switched on so that the reset has something to clear; it must survive the loss of an
        // unrelated port.
        rig.state.emergencyMode = true;

        rig.detector->midiOutputDeviceDisconnected ({ c.lostPort });
        rig.deliverNotifications();

        if (c.duringUpdate)
        {
            // Nothing yet: the update goes on undisturbed, and is told nothing.
            EXPECT_DOUBLE_EQ (1.03, rig.state.firmwareVersion) << c.name;
            EXPECT_TRUE (rig.state.hardwareDetected) << c.name;
            EXPECT_FALSE (rig.detector->isTimerRunning()) << c.name;
            EXPECT_TRUE (rig.listener.versions.isEmpty()) << c.name;

            // The loss was only remembered during the update. Resuming carries it out, and from
            // here the case must look the same as a loss while idle.
            rig.detector->resumeAfterUpdate();
            rig.deliverNotifications();
        }

        // A reset means version 0.0, emergency mode off, not detected and polling again, each
        // change told once. For the unrelated port all of it stays as announced and the listener
        // hears nothing.
        EXPECT_DOUBLE_EQ (c.expectReset ? 0.0 : 1.03, rig.state.firmwareVersion) << c.name;
        EXPECT_EQ (! c.expectReset, rig.state.emergencyMode) << c.name;
        EXPECT_EQ (! c.expectReset, rig.state.hardwareDetected) << c.name;
        EXPECT_EQ (c.expectReset, rig.detector->isTimerRunning()) << c.name;
        EXPECT_EQ (c.expectReset ? juce::Array<double> { 0.0 } : juce::Array<double>(), rig.listener.versions) << c.name;
        EXPECT_EQ (c.expectReset ? juce::Array<bool> { false } : juce::Array<bool>(), rig.listener.detected) << c.name;
    }
}

TEST (DeviceDetection, AnUpdateThatKeptThePortPollsAgainWhenItEnds)
{
    DetectionRig rig;
    rig.askSilentController();
    rig.state.emergencyMode = true; // an emergency run on a controller in its loader
    rig.detector->pauseForUpdate();
    // Puts a version in the record while detection is paused, so that resuming has an old value to
    // discard.
    rig.announce (1.03);

    // No port was lost, so only the version is cleared and polling restarted. Emergency mode stays
    // on, in contrast to the reset after a port loss.
    rig.detector->resumeAfterUpdate();
    rig.deliverNotifications();

    EXPECT_TRUE (rig.detector->isTimerRunning());
    EXPECT_DOUBLE_EQ (0.0, rig.state.firmwareVersion) << "the version read before the update is out of date";
    EXPECT_EQ (juce::Array<double> { 0.0 }, rig.listener.versions);
    EXPECT_TRUE (rig.state.emergencyMode) << "the loader waits for its CUE button, not for identity requests";

    // Resuming twice changes nothing more.
    rig.listener.versions.clear();
    // The version is already 0.0, so there is no change left to tell.
    rig.detector->resumeAfterUpdate();
    rig.deliverNotifications();
    EXPECT_TRUE (rig.listener.versions.isEmpty());
}

TEST (DeviceDetection, SurvivesReplugsAndTrafficOnTheInputThread)
{
    DetectionRig rig;
    EmulatedController::Options options;
    options.replyDelayMs = 5.0; // so that unplugging often catches a reply on its way
    EmulatedController controller (rig.system, options);
    // Other messages arrive all the while, so the input thread is kept busy while ports open and
    // close.
    controller.startUnrelatedTraffic (1.0);
    controller.plugIn();

    std::atomic<bool> finished { false };
    std::thread plugger ([&]
                         {
                             // A fixed seed repeats the same pauses, 1 to 70 ms, in each run; how
                             // the threads interleave can still differ.
                             juce::Random random (1234);

                             // Starts plugged in, so even steps unplug and odd ones plug in. The
                             // last step, 59, is odd and leaves the controller plugged in.
                             for (int i = 0; i < 60; ++i)
                             {
                                 // Random moments, some shorter than the presence poll, some longer.
                                 std::this_thread::sleep_for (std::chrono::milliseconds (1 + random.nextInt (70)));

                                 if (i % 2 == 0)
                                     controller.unplug();
                                 else
                                     controller.plugIn();
                             }

                             finished = true;
                         });

    // Keeps the message loop going meanwhile, so detection's own timer ticks while the other
    // thread replugs.
    const auto pluggerFinished = waitFor ([&] { return finished.load(); }, 30000);
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the whole program.
    plugger.join();
    ASSERT_TRUE (pluggerFinished);

    // Gone long enough to be noticed, then back: it must be found again.
    controller.unplug();
    // Waits for both the closed connections and the reset record, so that the version found
    // afterwards must come from a new detection and not from one left over.
    ASSERT_TRUE (waitFor ([&] { return controller.getNumOpenConnections() == 0 && ! rig.state.hardwareDetected; }));
    controller.plugIn();

    EXPECT_TRUE (waitFor ([&] { return rig.listener.versions.getLast() == 1.03 && rig.listener.detected.getLast(); }));
    EXPECT_DOUBLE_EQ (1.03, rig.state.firmwareVersion);
    EXPECT_EQ (productPortName, rig.state.devicePortName);
    controller.stopUnrelatedTraffic();
}

//==============================================================================
TEST (ApplicationEngine, FindsLosesAndFindsTheControllerAgain)
{
    // Declared first so that it is destroyed last, after the engine that calls it.
    RecordingEngineListener listener;
    auto system = std::make_shared<VirtualMidiSystem>();
    EmulatedController controller (system);
    MidiManager::Ptr manager = new MidiManager (system);
    ApplicationEngine::Ptr engine = new ApplicationEngine (manager);
    engine->addListener (&listener);

    controller.plugIn();
    ASSERT_TRUE (waitFor ([&] { return listener.versions.contains (1.03); }));
    // The reply ends the polling, so only a few requests can go out; the margin leaves room for
    // ticks that come before the reply is handled.
    EXPECT_LE (countIdentityRequests (controller), 3);
    EXPECT_TRUE (listener.detected.getLast());

    controller.unplug();
    ASSERT_TRUE (waitFor ([&] { return listener.versions.getLast() == 0.0 && ! listener.detected.getLast(); }));

    controller.plugIn();
    EXPECT_TRUE (waitFor ([&] { return listener.versions.getLast() == 1.03 && listener.detected.getLast(); }));
}

// Where a port serves one program at a time, as on Windows, a copy left open lets go of the
// controller's ports once it has read the version: a copy started after it reads the version
// too, and the first still sees the controller go and come back. Elsewhere the ports stay open.
TEST (ApplicationEngine, WhereAPortServesOneProgramAnIdleCopyLetsGoOnceItHasTheVersion)
{
    // The second pass is the comparison: with shared ports the same wait must leave both
    // connections open.
    for (const auto servesOne : { true, false })
    {
        auto system = std::make_shared<VirtualMidiSystem>();
        system->setPortsServeOneProgram (servesOne);
        EmulatedController controller (system);
        controller.plugIn();

        RecordingEngineListener first;
        MidiManager::Ptr firstManager = new MidiManager (system);
        ApplicationEngine::Ptr firstEngine = new ApplicationEngine (firstManager);
        firstEngine->addListener (&first);
        ASSERT_TRUE (waitFor ([&] { return first.versions.contains (1.03); })) << servesOne;

        // A few of detection's ticks, which would have let go by then.
        MessageLoop::waitFor ([] { return false; }, 5 * ApplicationEngine::DetectDeviceInfo::detectionIntervalMs);
        EXPECT_EQ (servesOne ? 0 : 2, controller.getNumOpenConnections()) << servesOne;

        // The rest concerns only ports that serve one program at a time.
        if (! servesOne)
            continue;

        RecordingEngineListener second;
        // A second program on the same virtual system, so it competes with the first for the same
        // ports.
        MidiManager::Ptr secondManager = new MidiManager (system->createOtherProgram ("Halvorn Firmware Updater"));
        ApplicationEngine::Ptr secondEngine = new ApplicationEngine (secondManager);
        secondEngine->addListener (&second);
        EXPECT_TRUE (waitFor ([&] { return second.versions.contains (1.03); })) << "the copy started later never read the version";
        // The second copy is closed before the unplugging, the engine before its manager, so that
        // the first copy alone has to notice what follows.
        secondEngine = nullptr;
        secondManager = nullptr;

        controller.unplug();
        EXPECT_TRUE (waitFor ([&] { return first.versions.getLast() == 0.0 && ! first.detected.getLast(); }))
            << "the idle copy, holding no port, missed the controller going";

        controller.plugIn();
        EXPECT_TRUE (waitFor ([&] { return first.versions.getLast() == 1.03 && first.detected.getLast(); }));
        // Finding the controller again means opening its ports again, so they have to be released
        // a second time.
        EXPECT_TRUE (waitFor ([&] { return controller.getNumOpenConnections() == 0; })) << "not let go again";
    }
}

// The one place that decides whether a controller is up to date: any other version is replaced,
// a newer one too; without a version nothing is known.
TEST (UpdateAvailability, OnlyTheBuiltInVersionIsUpToDate)
{
    const struct
    {
        juce::uint8 reply[3];
        bool available;
    } cases[] {
        { { 1, 0, 5 }, false },
        { { 1, 0, 3 }, true },
        { { 1, 0, 4 }, true },
        { { 1, 0, 6 }, true },
        { { 1, 1, 5 }, true },
        { { 2, 0, 5 }, true },
        { { 1, 0, 50 }, true }, // reads "1.050", the same number as the built-in 1.05
        { { 0, 0, 0 }, true },
    };

    for (const auto& c : cases)
    {
        // All zero except for the three version bytes copied to index 12, the place they have in a
        // real reply. The conversion is tested alone; whether a reply is acceptable is detection's
        // concern.
        juce::uint8 reply[ApplicationEngine::DetectDeviceInfo::identityReplyLength] {};
        std::copy (std::begin (c.reply), std::end (c.reply), reply + 12);
        const auto version = FirmwareVersion::fromIdentityReply (reply);

        // Compared as an optional, so an empty result fails too. The row of zeros is a version
        // that was reported, so an update is available, unlike the default version below, for
        // which nothing is known.
        EXPECT_EQ (UpdateAvailability::isUpdateAvailable (version), std::optional<bool> (c.available)) << version.toText();
    }

    EXPECT_EQ (UpdateAvailability::isUpdateAvailable (FirmwareVersion()), std::nullopt) << "no version reported";
}
