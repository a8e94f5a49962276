/*
 * Tests the emulated controller in three layers, from the inside out. First the image check is
 * given whole messages with one kind of damage at a time, then the loader is fed slices with
 * invented time stamps, and last the complete controller is driven over virtual MIDI ports. A
 * controller has to be plugged in or started in recovery mode before a ProgramSide is built,
 * because that looks up the ports by name once. With manual transitions, runPendingTransitionNow()
 * then carries the controller from one state to the next, and a new ProgramSide is needed after
 * the ports have gone and come back.
 */
#include "support/SyntheticFirmware.h"
#include "support/MessageLoop.h"

#include "device/BuiltInFirmware.h"
#include "emulator/EmulatedController.h"

#include <gtest/gtest.h>

#include <mutex>

using Bytes = juce::Array<juce::uint8>;

//==============================================================================
TEST (FirmwareImageCheck, SyntheticImageHasTheRealSizeAndIsAccepted)
{
    const auto image = SyntheticFirmware::createImage();
    EXPECT_EQ (146777, image.size());
    // 573 slices of 256 bytes make 146688, and the last one carries the remaining 89.
    EXPECT_EQ (574u, SyntheticFirmware::slice (image).size());

    const auto verdict = FirmwareImageCheck::check (image);
    EXPECT_TRUE (verdict.isAccepted()) << verdict.reason;
}

TEST (FirmwareImageCheck, RefusesEveryKindOfDamage)
{
    using Records = std::vector<juce::String>;

    // A case damages either the records before they are packed into a message, or the finished
    // message. The function left empty is skipped.
    struct Case
    {
        const char* name;
        std::function<void (Records&)> damageRecords;
        std::function<void (Bytes&)> damageMessage;
        ImageFault expected;
    };

    // Puts one character in place of another and keeps the length, so the record's other fields
    // stay where they were. Position 0 is the colon; in a record with 16 data bytes the data
    // digits start at 9 and the checksum digits at 41.
    const auto replaceChar = [] (Records& r, size_t index, int position, juce::juce_wchar c)
    {
        auto text = r[index];
        r[index] = text.substring (0, position) + juce::String::charToString (c) + text.substring (position + 1);
    };

    // The indices follow the order of the records: 0 is the first upper address, 1 to 3072 are the
    // first region's data, 3073 is the second upper address, and the last two are the start
    // address and the end of file. The digit cases write '1' over a '0' and '0' over anything
    // else, so the digit is sure to change. Swapped or missing records keep valid checksums, which
    // leaves the layout as the fault. The cut message keeps its 7 header bytes and the final F7.
    const Case cases[] = {
        { "checksum digit changed", [&] (Records& r) { replaceChar (r, 100, 41, r[100][41] == '0' ? '1' : '0'); }, {}, ImageFault::checksum },
        { "data digit changed", [&] (Records& r) { replaceChar (r, 7, 9, r[7][9] == '0' ? '1' : '0'); }, {}, ImageFault::checksum },
        { "lower-case hex", [] (Records& r) { r[3] = r[3].toLowerCase(); }, {}, ImageFault::recordSyntax },
        { "CR missing", [] (Records& r) { r[50] = r[50].replace ("\r", ""); }, {}, ImageFault::recordSyntax },
        { "colon missing", [] (Records& r) { r[50] = r[50].substring (1); }, {}, ImageFault::recordSyntax },
        { "data record missing", [] (Records& r) { r.erase (r.begin() + 10); }, {}, ImageFault::layout },
        { "two records swapped", [] (Records& r) { std::swap (r[20], r[21]); }, {}, ImageFault::layout },
        { "last record of a region missing", [] (Records& r) { r.erase (r.begin() + 3072); }, {}, ImageFault::layout },
        { "second upper address missing", [] (Records& r) { r.erase (r.begin() + 3073); }, {}, ImageFault::layout },
        { "wrong upper address", [] (Records& r) { r[0] = SyntheticFirmware::formatRecord (0x04, 0, { 0x09, 0x00 }); }, {}, ImageFault::layout },
        { "unknown record type", [] (Records& r) { r[0] = SyntheticFirmware::formatRecord (0x02, 0, { 0x08, 0x00 }); }, {}, ImageFault::recordType },
        { "start address missing", [] (Records& r) { r.erase (r.end() - 2); }, {}, ImageFault::layout },
        { "end of file missing", [] (Records& r) { r.pop_back(); }, {}, ImageFault::layout },
        { "record after end of file", [] (Records& r) { r.push_back (r.back()); }, {}, ImageFault::layout },
        { "extra data record", [] (Records& r) { r.insert (r.end() - 2, SyntheticFirmware::formatRecord (0x00, 0xf840, Bytes { 1, 2 })); }, {}, ImageFault::layout },
        { "manufacturer byte", {}, [] (Bytes& m) { m.set (3, 0x3e); }, ImageFault::header },
        { "device byte", {}, [] (Bytes& m) { m.set (4, 0x7f); }, ImageFault::header },
        { "product byte", {}, [] (Bytes& m) { m.set (5, 0x2d); }, ImageFault::header },
        { "command byte", {}, [] (Bytes& m) { m.set (6, 0x75); }, ImageFault::header },
        { "byte with its top bit set", {}, [] (Bytes& m) { m.set (70000, 0xb0); }, ImageFault::highDataByte },
        { "F7 missing", {}, [] (Bytes& m) { m.removeLast(); }, ImageFault::framing },
        { "cut after the header", {}, [] (Bytes& m) { m.removeRange (7, m.size() - 8); }, ImageFault::layout },
    };

    for (const auto& c : cases)
    {
        // Built anew for each case, so that no damage carries over to the next one.
        auto records = SyntheticFirmware::createRecords();

        if (c.damageRecords)
            c.damageRecords (records);

        // The records are packed after they were damaged, so the header and framing around them
        // are still good.
        auto message = SyntheticFirmware::toMessage (records);

        if (c.damageMessage)
            c.damageMessage (message);

        const auto verdict = FirmwareImageCheck::check (message);
        EXPECT_EQ (c.expected, verdict.fault) << c.name << ": " << verdict.reason;
    }
}

//==============================================================================
namespace
{
    /** Feeds slices to a loader at made-up times. */
    std::optional<ImageVerdict> feed (FirmwareLoader& loader, const std::vector<Bytes>& slices, double spacingMs,
                                      int fastSlice = -1, double fastByMs = 0.0)
    {
        // Stays empty if no message was completed. If several verdicts come, the last one is
        // returned.
        std::optional<ImageVerdict> verdict;
        auto time = 1000.0;

        for (size_t i = 0; i < slices.size(); ++i)
        {
            // Just the chosen slice comes early, and the ones after it keep the full distance from
            // it. With 259 ms and fastByMs 0.01, slice 300 follows its predecessor after 258.99
            // ms. An index of -1 matches no slice.
            time += (int) i == fastSlice ? spacingMs - fastByMs : spacingMs;

            if (auto v = loader.receive (slices[i].begin(), slices[i].size(), time))
                verdict = v;
        }

        return verdict;
    }
}

TEST (FirmwareLoader, PacingAndSliceSize)
{
    const auto image = SyntheticFirmware::createImage();

    struct Case
    {
        const char* name;
        int sliceSize;
        double spacingMs;
        int fastSlice;
        double fastByMs;
        ImageFault expected;
    };

    // Slices count from 0, so 573 is the last of the 574. The cases at 0.0005 and 0.01 ms enclose
    // the loader's tolerance: the first shortfall passes and the second does not. Slices of 257
    // bytes are one more than the loader takes. At 259 ms each, a whole image would need about two
    // and a half minutes in real time, which is why the times are made up.
    const Case cases[] = {
        { "the updater's interval", 256, 259.0, -1, 0.0, ImageFault::none },
        { "one slice half a microsecond short: the clock's rounding", 256, 259.0, 300, 0.0005, ImageFault::none },
        { "one slice ten microseconds short", 256, 259.0, 300, 0.01, ImageFault::sliceTooSoon },
        { "one slice a millisecond short", 256, 259.0, 300, 1.0, ImageFault::sliceTooSoon },
        { "the last slice half the interval short", 256, 259.0, 573, 129.5, ImageFault::sliceTooSoon },
        { "slices over the buffer", 257, 259.0, -1, 0.0, ImageFault::sliceTooLong },
    };

    for (const auto& c : cases)
    {
        // A new loader with its default options for each case, since the defaults are what the
        // limits in the table belong to.
        FirmwareLoader loader ({});
        const auto verdict = feed (loader, SyntheticFirmware::slice (image, c.sliceSize), c.spacingMs, c.fastSlice, c.fastByMs);
        // A slice that breaks the rules does not silence the loader: the verdict still comes and
        // names the fault.
        ASSERT_TRUE (verdict.has_value()) << c.name;
        EXPECT_EQ (c.expected, verdict->fault) << c.name << ": " << verdict->reason;
    }
}

TEST (FirmwareLoader, StrayF0RestartsAssembly)
{
    const auto image = SyntheticFirmware::createImage();
    const auto slices = SyntheticFirmware::slice (image);
    // The same loader is used to the end of the test, because what it keeps from one message to
    // the next is the point. feed() starts its clock at 1000 again on each call, so the first
    // slice of the second call bears an earlier time than the last one before it, and the image is
    // accepted all the same.
    FirmwareLoader loader ({});

    // An abandoned beginning is dropped without a verdict; the image sent again is whole.
    EXPECT_FALSE (feed (loader, { slices.begin(), slices.begin() + 10 }, 259.0).has_value());
    auto verdict = feed (loader, slices, 259.0);
    ASSERT_TRUE (verdict.has_value());
    EXPECT_TRUE (verdict->isAccepted()) << verdict->reason;
    // Equality shows that nothing of the 2560 bytes sent first was left in front of the image.
    EXPECT_EQ (image, loader.getLastImage());

    // An F0 in the middle of a slice starts a message that lacks the header.
    auto damaged = slices;
    // The new F0 stands at 200 * 256 + 100 = 51300. The loader drops what came before it and keeps
    // the remaining 146777 - 51300 = 95477 bytes, F0 included.
    damaged[200].set (100, 0xf0);
    verdict = feed (loader, damaged, 259.0);
    ASSERT_TRUE (verdict.has_value());
    EXPECT_EQ (ImageFault::header, verdict->fault);
    EXPECT_EQ (image.size() - 200 * 256 - 100, loader.getLastImage().size());

    // An identity request is not meant for the loader.
    const Bytes request { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };
    EXPECT_FALSE (loader.receive (request.begin(), request.size(), 1.0e9).has_value());
}

//==============================================================================
namespace
{
    /** The program's end of the controller's ports, opened straight on the virtual system. */
    struct ProgramSide : public MidiInputPort::Callback
    {
        ProgramSide (VirtualMidiSystem& systemToUse, const juce::String& name) : system (systemToUse)
        {
            // The ports are looked up once, here. If the controller is not listed at this moment,
            // both pointers stay null, so build this after the controller has brought its ports
            // up.
            for (const auto& d : system.getInputs())
                if (d.name == name)
                    input = system.openInput (d, *this);

            for (const auto& d : system.getOutputs())
                if (d.name == name)
                    output = system.openOutput (d);

            if (input != nullptr)
                input->start();
        }

        ~ProgramSide() override
        {
            // Stopped before the members go, because received and lock are destroyed ahead of
            // input and a message could otherwise still arrive for them.
            if (input != nullptr)
                input->stop();
        }

        void handleIncomingMidiMessage (MidiInputPort*, const juce::MidiMessage& message) override
        {
            // Messages come in on another thread than the one that reads them in the test, so both
            // sides take the lock.
            const std::lock_guard<std::mutex> sl (lock);
            received.emplace_back (message.getRawData(), message.getRawDataSize());
            // Once set, the flag stays set, so a single message on the message thread is enough to
            // show up.
            receivedOnMessageThread |= juce::MessageManager::getInstance()->isThisTheMessageThread();
        }

        std::vector<Bytes> getReceived() const
        {
            // Returns a copy made under the lock, which the caller can go through while more
            // messages arrive.
            const std::lock_guard<std::mutex> sl (lock);
            return received;
        }

        void send (const Bytes& bytes) { output->sendMessageNow (juce::MidiMessage (bytes.begin(), bytes.size(), 0.0)); }

        void sendSlices (const std::vector<Bytes>& slices)
        {
            // Sends without any pause, so the loader must have a spacing of 0 unless the test is
            // about slices that come too soon.
            for (const auto& slice : slices)
                send (slice);
        }

        // Held by reference: the system has to outlive this object.
        VirtualMidiSystem& system;
        std::unique_ptr<MidiInputPort> input;
        std::unique_ptr<MidiOutputPort> output;

        mutable std::mutex lock;
        std::vector<Bytes> received;
        bool receivedOnMessageThread = false;
    };

    const Bytes identityRequest { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };

    EmulatedController::Options fastOptions()
    {
        // The slice limit stays at its default, so images go in through sendSlices() and not as
        // one message.
        EmulatedController::Options options;
        options.manualTransitions = true;
        options.loader.minSliceSpacingMs = 0.0; // pacing is the loader's own test; this one tests the wiring
        return options;
    }

    bool isListed (VirtualMidiSystem& system)
    {
        // Exactly one port in each direction. This holds for a listed controller because each test
        // makes a virtual system of its own.
        return system.getInputs().size() == 1 && system.getOutputs().size() == 1;
    }
}

TEST (EmulatedController, AnswersIdentityRequestOnTheInputThread)
{
    auto system = std::make_shared<VirtualMidiSystem>();
    EmulatedController controller (system);
    controller.plugIn();
    ProgramSide program (*system, productPortName);

    program.send (identityRequest);
    // The reply is delivered on the input's thread and may come after send() has returned, so it
    // has to be waited for.
    ASSERT_TRUE (MessageLoop::waitFor ([&] { return program.getReceived().size() == 1; }));

    const Bytes expectedStart { 0xf0, 0x7e, 0x00, 0x06, 0x02, 0x00, 0x01, 0x3f, 0x2c, 0x00, 0x19 };
    const auto reply = program.getReceived().front();
    ASSERT_EQ (37, reply.size());
    EXPECT_EQ (expectedStart, Bytes (reply.begin(), 11));
    // Bytes 12 to 14 carry the version, here 1, 0, 3, which the window shows as 1.03. Byte 11 is
    // left out of both comparisons.
    EXPECT_EQ ((Bytes { 0x01, 0x00, 0x03 }), Bytes (reply.begin() + 12, 3));
    EXPECT_EQ (0xf7, reply.getLast());
    EXPECT_FALSE (program.receivedOnMessageThread);
}

TEST (EmulatedController, IgnoresUpdateModeCommandsThatAreNotExact)
{
    auto system = std::make_shared<VirtualMidiSystem>();
    EmulatedController controller (system, fastOptions());
    controller.plugIn();
    ProgramSide program (*system, productPortName);

    // Each variant differs from the real command in one respect: a flipped low bit, one byte more,
    // one byte less with the F7 put back, or another device byte. They remain complete messages,
    // so it is the comparison of their contents that has to turn them away.
    const auto command = BuiltInFirmware::createUpdateModeCommand();
    auto wrongParameter = command;
    wrongParameter.set (9, (juce::uint8) (wrongParameter[9] ^ 1));
    auto tooLong = command;
    tooLong.insert (14, 0x00);
    auto tooShort = Bytes (command.begin(), command.size() - 2);
    tooShort.add (0xf7);
    auto otherDevice = command;
    otherDevice.set (4, 0x00);

    for (const auto& bytes : { wrongParameter, tooLong, tooShort, otherDevice })
        program.send (bytes);

    // The state can be read at once, since the controller handles a message before send() returns.
    EXPECT_EQ (EmulatedController::State::running, controller.getState());
    EXPECT_TRUE (isListed (*system));

    // The exact command goes last. It proves that the port was working, so the variants were
    // ignored and not lost.
    program.send (command);
    EXPECT_EQ (EmulatedController::State::enteringLoader, controller.getState());
    // The ports vanish as soon as the command is taken, and the transition itself is still
    // pending.
    EXPECT_TRUE (system->getOutputs().isEmpty());
}

TEST (EmulatedController, EntersLoaderOnItsOwnThread)
{
    auto system = std::make_shared<VirtualMidiSystem>();
    auto options = fastOptions();
    // Here the controller has to make the transition by itself, so the test waits for it in real
    // time; 20 ms keeps that short.
    options.manualTransitions = false;
    options.loaderEntryMs = 20.0;
    EmulatedController controller (system, options);
    controller.plugIn();

    {
        // This scope closes the program's ports. They belong to the running controller, and the
        // loader's ports are opened afresh below.
        ProgramSide program (*system, productPortName);
        program.send (BuiltInFirmware::createUpdateModeCommand());
    }

    // No message loop runs here: the controller's own thread brings the ports back.
    ASSERT_TRUE (MessageLoop::waitFor ([&] { return isListed (*system); }, 2000, false));
    EXPECT_EQ (EmulatedController::State::loader, controller.getState());

    ProgramSide program (*system, productPortName);
    program.send (identityRequest);
    // Counted at the controller, so the check does not depend on waiting for a reply that should
    // not come.
    EXPECT_EQ (0, controller.getNumIdentityReplies());
}

TEST (EmulatedController, NormalUpdateRestartsWithTheNextVersion)
{
    auto system = std::make_shared<VirtualMidiSystem>();
    EmulatedController controller (system, fastOptions());
    controller.plugIn();
    // A temporary, so the ports are closed again before the transition brings up the loader's.
    ProgramSide (*system, productPortName).send (BuiltInFirmware::createUpdateModeCommand());
    ASSERT_TRUE (controller.runPendingTransitionNow());

    const auto image = SyntheticFirmware::createImage();
    auto corrupt = image;
    // '/' is the character just below '0': no hex digit, but still a byte without its top bit. The
    // fault is therefore one of record syntax and not of a high data byte.
    corrupt.set (1000, '/');

    {
        ProgramSide program (*system, productPortName);

        // A refused image leaves it in its loader, ready for another attempt.
        program.sendSlices (SyntheticFirmware::slice (corrupt));
        ASSERT_TRUE (controller.getLastVerdict().has_value());
        EXPECT_EQ (ImageFault::recordSyntax, controller.getLastVerdict()->fault);
        EXPECT_EQ (EmulatedController::State::loader, controller.getState());
        EXPECT_TRUE (isListed (*system));

        // Goes through the same connection as the refused image, since the ports stayed up in
        // between.
        program.sendSlices (SyntheticFirmware::slice (image));
        EXPECT_TRUE (controller.getLastVerdict()->isAccepted()) << controller.getLastVerdict()->reason;
        EXPECT_EQ (image, controller.getLastImage());
        EXPECT_EQ (EmulatedController::State::restarting, controller.getState());
        // After a normal update the controller drops its ports at once and needs no button, unlike
        // after recovery.
        EXPECT_TRUE (system->getOutputs().isEmpty());
    }

    ASSERT_TRUE (controller.runPendingTransitionNow());
    EXPECT_EQ (EmulatedController::State::running, controller.getState());

    ProgramSide program (*system, productPortName);
    program.send (identityRequest);
    ASSERT_TRUE (MessageLoop::waitFor ([&] { return program.getReceived().size() == 1; }, 2000, false));
    // The image carries version 1, 0, 5, so this reply comes from the new firmware and not from
    // the 1, 0, 3 it started with.
    EXPECT_EQ ((Bytes { 0x01, 0x00, 0x05 }), Bytes (program.getReceived().front().begin() + 12, 3));
}

TEST (EmulatedController, RecoveryUpdateWaitsForTheCueButton)
{
    auto system = std::make_shared<VirtualMidiSystem>();
    EmulatedController controller (system, fastOptions());
    controller.powerOnInRecoveryMode();
    EXPECT_EQ (EmulatedController::State::loader, controller.getState());
    ASSERT_TRUE (isListed (*system));

    {
        ProgramSide program (*system, productPortName);
        // Sent ahead of the image, while the controller is in its loader, where such a request
        // gets no reply.
        program.send (identityRequest);
        program.sendSlices (SyntheticFirmware::slice (SyntheticFirmware::createImage()));
        EXPECT_EQ (0, controller.getNumIdentityReplies());
    }

    EXPECT_EQ (EmulatedController::State::awaitingCueButton, controller.getState());
    EXPECT_TRUE (isListed (*system));
    // Nothing is pending while it waits for CUE, so the call returns false and cannot take the
    // place of the button.
    EXPECT_FALSE (controller.runPendingTransitionNow());

    controller.pressCueButton();
    EXPECT_EQ (EmulatedController::State::restarting, controller.getState());
    ASSERT_TRUE (controller.runPendingTransitionNow());
    EXPECT_EQ ((EmulatedController::Version { 1, 0, 5 }), controller.getVersion());
}

TEST (EmulatedController, RefusesSlicesThatCameTooSoon)
{
    auto system = std::make_shared<VirtualMidiSystem>();
    auto options = fastOptions();
    // Wide enough that two slices sent one right after the other are certain to be closer together
    // than this, short of a long stall of the machine.
    options.loader.minSliceSpacingMs = 50.0;
    EmulatedController controller (system, options);
    controller.powerOnInRecoveryMode();

    const auto slices = SyntheticFirmware::slice (SyntheticFirmware::createImage());
    ProgramSide program (*system, productPortName);
    // The first slice opens the message and the last one closes it, which is enough for a verdict.
    // Most of the image is missing as well, yet the fault reported is the spacing.
    program.sendSlices ({ slices.front(), slices.back() });

    ASSERT_TRUE (controller.getLastVerdict().has_value());
    EXPECT_EQ (ImageFault::sliceTooSoon, controller.getLastVerdict()->fault);
    EXPECT_EQ (EmulatedController::State::loader, controller.getState());
}

TEST (EmulatedController, SlicesOutsideTheLoaderAreRecordedButIgnored)
{
    auto system = std::make_shared<VirtualMidiSystem>();
    EmulatedController controller (system, fastOptions());
    controller.plugIn();
    const auto slices = SyntheticFirmware::slice (SyntheticFirmware::createImage());

    ProgramSide program (*system, productPortName);
    program.sendSlices (slices);

    // The record has one entry for each message received, so its size equals the number of slices
    // and not of images.
    EXPECT_EQ (slices.size(), controller.getReceived().size());
    EXPECT_FALSE (controller.getLastVerdict().has_value());
    EXPECT_EQ (EmulatedController::State::running, controller.getState());
}

TEST (EmulatedController, BytesLostOnTheWayInLeaveItInItsLoaderSilentAndOnlyOnce)
{
    // Both ways into the loader are tried, because they part again after an accepted image: one
    // waits for CUE and the other restarts directly.
    for (const auto recovery : { false, true })
    {
        SCOPED_TRACE (recovery ? "recovery mode" : "normal update");
        auto system = std::make_shared<VirtualMidiSystem>();
        EmulatedController controller (system, fastOptions());

        if (recovery)
        {
            controller.powerOnInRecoveryMode();
        }
        else
        {
            controller.plugIn();
            ProgramSide (*system, productPortName).send (BuiltInFirmware::createUpdateModeCommand());
            ASSERT_TRUE (controller.runPendingTransitionNow());
        }

        // Set once the controller is in its loader and before the first slice, so that the image
        // below is the one that loses bytes.
        controller.setDropsBytesDuringNextUpdate (true);
        const auto image = SyntheticFirmware::createImage();

        {
            ProgramSide program (*system, productPortName);
            program.sendSlices (SyntheticFirmware::slice (image));
            // Follows the image, so it reaches the loader after the refusal and shows that it
            // stays silent then too.
            program.send (identityRequest);
        }

        // The loader got the image with exactly those bytes gone, refused it and stays.
        auto expected = image;
        // The same range is cut from a good copy. Comparing the whole image shows that the loss
        // happened at that place and nowhere else.
        expected.removeRange (EmulatedController::lossOffset, EmulatedController::lostByteCount);
        EXPECT_EQ (controller.getLastImage(), expected);
        ASSERT_TRUE (controller.getLastVerdict().has_value());
        EXPECT_FALSE (controller.getLastVerdict()->isAccepted());
        EXPECT_EQ (controller.getState(), EmulatedController::State::loader);
        EXPECT_TRUE (isListed (*system));
        EXPECT_FALSE (controller.isFirmwareIntact());
        EXPECT_EQ (controller.getNumIdentityReplies(), 0) << "its loader answers no identity request";
        EXPECT_FALSE (controller.runPendingTransitionNow()) << "nothing pending: it does not restart";
        // The setting was used up by this image, which is why the next one can be sent without
        // resetting anything.
        EXPECT_FALSE (controller.dropsBytesDuringNextUpdate());

        // The next update arrives whole.
        ProgramSide (*system, productPortName).sendSlices (SyntheticFirmware::slice (image));
        EXPECT_EQ (controller.getLastImage(), image);
        EXPECT_TRUE (controller.getLastVerdict()->isAccepted()) << controller.getLastVerdict()->reason;
        EXPECT_EQ (controller.getState(), recovery ? EmulatedController::State::awaitingCueButton : EmulatedController::State::restarting);
    }
}

TEST (EmulatedController, AnImageTakenIsWrittenEvenIfThePowerGoesBeforeItRestarts)
{
    auto system = std::make_shared<VirtualMidiSystem>();
    EmulatedController controller (system, fastOptions());
    controller.powerOnInRecoveryMode();
    ProgramSide (*system, productPortName).sendSlices (SyntheticFirmware::slice (SyntheticFirmware::createImage()));
    ASSERT_EQ (EmulatedController::State::awaitingCueButton, controller.getState());

    // Pulled while it still waits for CUE. The button is never pressed and no transition is run,
    // so the new version can come from nothing but the image accepted above.
    controller.unplug();
    controller.plugIn();
    EXPECT_EQ (EmulatedController::State::running, controller.getState());
    EXPECT_EQ ((EmulatedController::Version { 1, 0, 5 }), controller.getVersion());
}
