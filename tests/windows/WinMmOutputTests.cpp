// What the framework hands to Windows' multimedia MIDI functions during an update, on Windows
// only. There is no MIDI device under Wine, so this file stands in for winmm's midiIn* and
// midiOut* functions at link time: MinGW's linker takes the import pointers defined here in place
// of winmm.dll's. The stand-in lists one controller port while a test asks for it, answers the
// identity request as a controller with firmware 1.03 would, and records every call. It can keep
// one long message's buffer for ever, as a driver that never completes it would, until the port
// is reset.
//
// What this leaves unmeasured: the driver and the USB MIDI stack below WinMM, how Windows MIDI
// Services passes long messages on, the controller itself, and the pace on a real PC's timers.
//
// Under Wine the program refuses every update, as Wine's own driver would break the firmware up
// (see WindowsMidiSystem): the tests of what an update hands to WinMM stand in a system that
// takes the stand-ins for the driver they are, and the last tests check the refusal itself.

#include "app/TerminalSession.h"
#include "device/BuiltInFirmware.h"
#include "engine/ApplicationEngine.h"
#include "platform/windows/WindowsMidiSystem.h"
#include "support/MessageLoop.h"
#include "support/RecordingEngineListener.h"
#include "support/ScriptedMessageBoxes.h"
#include "support/ShortenedClock.h"
#include "support/Wine.h"
#include "ui/MainWindowComponent.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
    using Bytes = std::vector<juce::uint8>;

    const Bytes identityRequest { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };

    // A controller of the Halvorn family with firmware 1.03.
    const Bytes identityReply { 0xf0, 0x7e, 0x00, 0x06, 0x02, 0x00, 0x01, 0x3f, 0x2c, 0x00, 0x19, 0x01, 0x01,
                                0x00, 0x03, 0x05, 0x10, 0x1b, 0x26, 0x31, 0x3c, 0x47, 0x52, 0x5d, 0x68, 0x73,
                                0x7e, 0x09, 0x14, 0x1f, 0x2a, 0x35, 0x40, 0x4b, 0x56, 0x61, 0xf7 };

    const wchar_t portName[] = L"Tarvik Halvorn MIDI";

    struct Call
    {
        enum Kind { open, close, longMessage, shortMessage, unprepare, reset } kind;
        HMIDIOUT handle;
        Bytes bytes;
        const MIDIHDR* header = nullptr;
    };

    /** The stand-in's state, made on first use: the framework reaches it before main runs. */
    struct WinMm
    {
        std::atomic<bool> listsController { false };
        std::atomic<UINT> timerPeriodAsked { 0 };

        // How many long messages complete before one that never does; -1 when all do.
        std::atomic<int> longMessagesBeforeStuck { -1 };

        std::mutex lock;
        std::vector<Call> calls;
        int numOpens = 0;
        std::vector<MIDIHDR*> keptBuffers;

        DWORD_PTR inputCallback = 0, inputInstance = 0;
        bool inputStarted = false;
        std::deque<MIDIHDR*> inputBuffers;
        std::thread replier;

        void record (Call call)
        {
            const std::scoped_lock l (lock);
            calls.push_back (std::move (call));
        }

        std::vector<Call> takeCalls()
        {
            const std::scoped_lock l (lock);
            return calls;
        }

        // Delivered on a thread of its own, as the system delivers input.
        void reply()
        {
            if (replier.joinable())
                replier.join();

            replier = std::thread ([this]
            {
                MIDIHDR* buffer = nullptr;
                DWORD_PTR callback = 0, instance = 0;

                {
                    const std::scoped_lock l (lock);

                    if (! inputStarted || inputBuffers.empty())
                        return;

                    buffer = inputBuffers.front();
                    inputBuffers.pop_front();
                    callback = inputCallback;
                    instance = inputInstance;
                }

                std::copy (identityReply.begin(), identityReply.end(), buffer->lpData);
                buffer->dwBytesRecorded = (DWORD) identityReply.size();
                buffer->dwFlags = (buffer->dwFlags & ~(DWORD) MHDR_INQUEUE) | MHDR_DONE;
                reinterpret_cast<DRVCALLBACK*> (callback) (nullptr, MIM_LONGDATA, instance, (DWORD_PTR) buffer, 0);
            });
        }

        void finish()
        {
            if (replier.joinable())
                replier.join();

            listsController = false;
            longMessagesBeforeStuck = -1;
        }
    };

    WinMm& getWinMm()
    {
        static WinMm instance;
        return instance;
    }

    UINT numDevices() { return getWinMm().listsController ? 1 : 0; }

    template <typename Caps>
    MMRESULT fillCaps (UINT_PTR id, Caps* caps, UINT size)
    {
        if (id >= numDevices() || size < sizeof (Caps))
            return MMSYSERR_BADDEVICEID;

        *caps = {};
        caps->wMid = 0xffff;
        std::copy (std::begin (portName), std::end (portName), caps->szPname);
        return MMSYSERR_NOERROR;
    }

    HMIDIOUT handleOf (int number) { return reinterpret_cast<HMIDIOUT> ((INT_PTR) (0x1000 + number)); }

    /** The program's system with the stand-ins as its driver, which take every slice as it is:
        under Wine the program's own answer would stop the update before WinMM sees it.
    */
    struct SystemOnTheStandIns : public WindowsMidiSystem
    {
        bool carriesSysexSlices() const override { return true; }
    };
}

// The import pointers that the framework's calls go through.
extern "C"
{
    decltype (&timeBeginPeriod) __imp_timeBeginPeriod = [] (UINT period) -> MMRESULT
    {
        getWinMm().timerPeriodAsked = period;
        return TIMERR_NOERROR;
    };

    decltype (&midiOutGetNumDevs) __imp_midiOutGetNumDevs = [] { return numDevices(); };
    decltype (&midiOutGetDevCapsW) __imp_midiOutGetDevCapsW = [] (UINT_PTR id, LPMIDIOUTCAPSW caps, UINT size) { return fillCaps (id, caps, size); };
    decltype (&midiOutMessage) __imp_midiOutMessage = [] (HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR) -> MMRESULT { return MMSYSERR_NOTSUPPORTED; };

    decltype (&midiOutOpen) __imp_midiOutOpen = [] (LPHMIDIOUT handle, UINT id, DWORD_PTR, DWORD_PTR, DWORD) -> MMRESULT
    {
        auto& w = getWinMm();

        if (id >= numDevices())
            return MMSYSERR_BADDEVICEID;

        {
            const std::scoped_lock l (w.lock);
            *handle = handleOf (++w.numOpens);
        }

        w.record ({ Call::open, *handle, {} });
        return MMSYSERR_NOERROR;
    };

    decltype (&midiOutClose) __imp_midiOutClose = [] (HMIDIOUT handle) -> MMRESULT
    {
        getWinMm().record ({ Call::close, handle, {} });
        return MMSYSERR_NOERROR;
    };

    decltype (&midiOutPrepareHeader) __imp_midiOutPrepareHeader = [] (HMIDIOUT, LPMIDIHDR header, UINT) -> MMRESULT
    {
        header->dwFlags |= MHDR_PREPARED;
        return MMSYSERR_NOERROR;
    };

    decltype (&midiOutUnprepareHeader) __imp_midiOutUnprepareHeader = [] (HMIDIOUT handle, LPMIDIHDR header, UINT) -> MMRESULT
    {
        auto& w = getWinMm();

        {
            const std::scoped_lock l (w.lock);

            if (std::find (w.keptBuffers.begin(), w.keptBuffers.end(), header) != w.keptBuffers.end())
                return MIDIERR_STILLPLAYING;
        }

        header->dwFlags &= ~(DWORD) MHDR_PREPARED;
        w.record ({ Call::unprepare, handle, {}, header });
        return MMSYSERR_NOERROR;
    };

    decltype (&midiOutReset) __imp_midiOutReset = [] (HMIDIOUT handle) -> MMRESULT
    {
        auto& w = getWinMm();

        {
            const std::scoped_lock l (w.lock);

            for (auto* header : w.keptBuffers)
                header->dwFlags |= MHDR_DONE;

            w.keptBuffers.clear();
        }

        w.record ({ Call::reset, handle, {} });
        return MMSYSERR_NOERROR;
    };

    decltype (&midiOutLongMsg) __imp_midiOutLongMsg = [] (HMIDIOUT handle, LPMIDIHDR header, UINT) -> MMRESULT
    {
        auto& w = getWinMm();
        const Bytes bytes (header->lpData, header->lpData + header->dwBufferLength);
        w.record ({ Call::longMessage, handle, bytes, header });

        if (w.longMessagesBeforeStuck.fetch_sub (1) == 0)
        {
            const std::scoped_lock l (w.lock);
            w.keptBuffers.push_back (header);
            return MMSYSERR_NOERROR;
        }

        header->dwFlags |= MHDR_DONE;

        if (bytes == identityRequest)
            w.reply();

        return MMSYSERR_NOERROR;
    };

    decltype (&midiOutShortMsg) __imp_midiOutShortMsg = [] (HMIDIOUT handle, DWORD message) -> MMRESULT
    {
        const auto* raw = reinterpret_cast<const juce::uint8*> (&message);
        getWinMm().record ({ Call::shortMessage, handle, Bytes (raw, raw + 3) });
        return MMSYSERR_NOERROR;
    };

    decltype (&midiInGetNumDevs) __imp_midiInGetNumDevs = [] { return numDevices(); };
    decltype (&midiInGetDevCapsW) __imp_midiInGetDevCapsW = [] (UINT_PTR id, LPMIDIINCAPSW caps, UINT size) { return fillCaps (id, caps, size); };
    decltype (&midiInMessage) __imp_midiInMessage = [] (HMIDIIN, UINT, DWORD_PTR, DWORD_PTR) -> MMRESULT { return MMSYSERR_NOTSUPPORTED; };

    decltype (&midiInOpen) __imp_midiInOpen = [] (LPHMIDIIN handle, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD) -> MMRESULT
    {
        auto& w = getWinMm();

        if (id >= numDevices())
            return MMSYSERR_BADDEVICEID;

        const std::scoped_lock l (w.lock);
        w.inputCallback = callback;
        w.inputInstance = instance;
        *handle = reinterpret_cast<HMIDIIN> ((INT_PTR) 0x2000);
        return MMSYSERR_NOERROR;
    };

    decltype (&midiInClose) __imp_midiInClose = [] (HMIDIIN) -> MMRESULT { return MMSYSERR_NOERROR; };
    decltype (&midiInPrepareHeader) __imp_midiInPrepareHeader = [] (HMIDIIN, LPMIDIHDR header, UINT) -> MMRESULT
    {
        header->dwFlags |= MHDR_PREPARED;
        return MMSYSERR_NOERROR;
    };
    decltype (&midiInUnprepareHeader) __imp_midiInUnprepareHeader = [] (HMIDIIN, LPMIDIHDR header, UINT) -> MMRESULT
    {
        header->dwFlags &= ~(DWORD) MHDR_PREPARED;
        return MMSYSERR_NOERROR;
    };

    decltype (&midiInAddBuffer) __imp_midiInAddBuffer = [] (HMIDIIN, LPMIDIHDR header, UINT) -> MMRESULT
    {
        auto& w = getWinMm();
        const std::scoped_lock l (w.lock);
        header->dwFlags = (header->dwFlags & ~(DWORD) MHDR_DONE) | MHDR_INQUEUE;
        w.inputBuffers.push_back (header);
        return MMSYSERR_NOERROR;
    };

    decltype (&midiInStart) __imp_midiInStart = [] (HMIDIIN) -> MMRESULT
    {
        auto& w = getWinMm();
        const std::scoped_lock l (w.lock);
        w.inputStarted = true;
        return MMSYSERR_NOERROR;
    };

    decltype (&midiInStop) __imp_midiInStop = [] (HMIDIIN) -> MMRESULT
    {
        auto& w = getWinMm();
        const std::scoped_lock l (w.lock);
        w.inputStarted = false;
        return MMSYSERR_NOERROR;
    };

    decltype (&midiInReset) __imp_midiInReset = [] (HMIDIIN) -> MMRESULT
    {
        auto& w = getWinMm();
        const std::scoped_lock l (w.lock);

        for (auto* header : w.inputBuffers)
            header->dwFlags = (header->dwFlags & ~(DWORD) MHDR_INQUEUE) | MHDR_DONE;

        w.inputBuffers.clear();
        return MMSYSERR_NOERROR;
    };
}

TEST (WinMmOutput, TheFrameworkAsksForAOneMillisecondTimerForTheWholeRun)
{
    // The pace of a transfer rests on timers that fire within a millisecond of their time:
    // Windows' default timer ticks every 15.6 ms. The framework asks for 1 ms as the program
    // loads and never gives it back, so no run of ours needs to ask again.
    EXPECT_EQ (getWinMm().timerPeriodAsked.load(), 1u);
}

TEST (WinMmOutput, AnUpdateReachesMidiOutLongMsgWholeOneCallAMessageInOrder)
{
    auto& winMm = getWinMm();
    winMm.listsController = true;

    {
        const ShortenedClock clock (0.02);
        MidiManager::Ptr manager = new MidiManager (std::make_shared<SystemOnTheStandIns>());
        ApplicationEngine::Ptr engine = new ApplicationEngine (manager, clock.scale);
        RecordingEngineListener listener;
        engine->addListener (&listener);

        ASSERT_TRUE (MessageLoop::runUntil ([&] { return listener.hasReportedVersion (1.03); }, 10000))
            << "detection never heard the stand-in's identity reply";

        ASSERT_TRUE (engine->startUpdate());
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return engine->getUpdateStatus() == ApplicationEngine::updateComplete; },
                                            clock.updateTimeoutMs()));
        engine = nullptr;
        manager = nullptr;
    }

    winMm.finish();
    const auto calls = winMm.takeCalls();

    const FirmwareUpdate::Ptr expected = new FirmwareUpdate (BuiltInFirmware::createUpdateModeCommand(),
                                                             BuiltInFirmware::getImage(), 256, "Port", "Update");
    const auto toBytes = [] (const juce::Array<juce::uint8>& a) { return Bytes (a.begin(), a.end()); };
    const auto command = toBytes (expected->getUpdateModeCommand());

    const auto first = std::find_if (calls.begin(), calls.end(), [&] (const Call& c) { return c.bytes == command; });
    ASSERT_NE (first, calls.end()) << "the update-mode command never reached midiOutLongMsg";
    ASSERT_EQ (first->kind, Call::longMessage);

    // From the command on: the command, then every slice as it is, one long message each.
    std::vector<Call> sent;
    std::vector<Call> handleChanges;

    for (auto c = first; c != calls.end() && sent.size() < 1u + (size_t) expected->getNumPackets(); ++c)
    {
        EXPECT_NE (c->kind, Call::shortMessage) << "a message went through midiOutShortMsg, which drops it";
        (c->kind == Call::longMessage ? sent : handleChanges).push_back (*c);
    }

    ASSERT_EQ (expected->getNumPackets(), 574);
    ASSERT_EQ (sent.size(), 575u);

    for (int i = 0; i < expected->getNumPackets(); ++i)
        ASSERT_EQ (sent[(size_t) i + 1].bytes, toBytes (expected->getPacket (i))) << "slice " << i;

    // The image is one SysEx message cut in slices: all of them go through one handle, open
    // from the first slice to the last.
    const auto sliceHandle = sent[1].handle;

    for (size_t i = 1; i < sent.size(); ++i)
        ASSERT_EQ (sent[i].handle, sliceHandle) << "slice " << i - 1 << " went through another handle";

    for (const auto& change : handleChanges)
        EXPECT_FALSE (change.kind == Call::close && change.handle == sliceHandle)
            << "the slices' handle was closed during the transfer";
}

TEST (WinMmOutput, ABufferTheDriverNeverHandsBackFailsTheRunAndIsKeptUntilTheDriverLetsGo)
{
    auto& winMm = getWinMm();
    winMm.listsController = true;
    constexpr int numSlicesThatGo = 10;
    const auto numEarlierCalls = (std::ptrdiff_t) winMm.takeCalls().size();

    const ShortenedClock clock (0.02);
    MidiManager::Ptr manager = new MidiManager (std::make_shared<SystemOnTheStandIns>());
    ApplicationEngine::Ptr engine = new ApplicationEngine (manager, clock.scale);
    RecordingEngineListener listener;
    engine->addListener (&listener);

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return listener.hasReportedVersion (1.03); }, 10000))
        << "detection never heard the stand-in's identity reply";

    // The command and ten slices come back from the driver; the eleventh slice never does.
    winMm.longMessagesBeforeStuck = 1 + numSlicesThatGo;
    ASSERT_TRUE (engine->startUpdate());

    // The framework's output would hold the message thread here for ever.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return listener.events.contains ("error 0"); }, clock.updateTimeoutMs()))
        << "the run did not fail: " << listener.events.joinIntoString (", ");
    EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::idle);

    const FirmwareUpdate::Ptr expected = new FirmwareUpdate (BuiltInFirmware::createUpdateModeCommand(),
                                                             BuiltInFirmware::getImage(), 256, "Port", "Update");
    const auto isSlice = [&] (const Call& c)
    {
        for (int i = 0; i < expected->getNumPackets(); ++i)
        {
            const auto packet = expected->getPacket (i);

            if (c.bytes == Bytes (packet.begin(), packet.end()))
                return true;
        }

        return false;
    };

    auto calls = winMm.takeCalls();
    auto numSlicesSeen = 0;
    const auto stuck = std::find_if (calls.begin() + numEarlierCalls, calls.end(), [&] (const Call& c)
                                     {
                                         return c.kind == Call::longMessage && isSlice (c) && numSlicesSeen++ == numSlicesThatGo;
                                     });
    ASSERT_NE (stuck, calls.end()) << "fewer slices than expected reached the driver";
    const auto stuckHandle = stuck->handle;
    const auto* const stuckHeader = stuck->header;
    const auto stuckIndex = stuck - calls.begin();

    for (auto c = stuck + 1; c != calls.end(); ++c)
        EXPECT_FALSE (c->kind == Call::longMessage && isSlice (*c)) << "a slice went after the one the driver kept";

    // Detection asks again every 100 ms once the run has failed: while the driver keeps the
    // buffer, nothing more goes to it, so no request holds the message thread or leaves a buffer.
    MessageLoop::runUntil ([] { return false; }, 500);
    calls = winMm.takeCalls();

    for (auto c = calls.begin() + stuckIndex + 1; c != calls.end(); ++c)
        EXPECT_FALSE (c->kind == Call::longMessage && c->handle == stuckHandle) << "a message went to the driver that keeps a buffer";

    // As the port closes, the driver is asked for its buffers, and only then is the kept one let go.
    engine = nullptr;
    manager = nullptr;
    winMm.finish();
    calls = winMm.takeCalls();

    // Looked for after the kept slice: detection may have opened and closed a port of the same
    // handle before the run.
    const auto afterStuck = calls.begin() + stuckIndex;
    const auto reset = std::find_if (afterStuck, calls.end(), [&] (const Call& c) { return c.kind == Call::reset && c.handle == stuckHandle; });
    const auto unprepared = std::find_if (afterStuck, calls.end(), [&] (const Call& c) { return c.kind == Call::unprepare && c.header == stuckHeader; });
    const auto closed = std::find_if (afterStuck, calls.end(), [&] (const Call& c) { return c.kind == Call::close && c.handle == stuckHandle; });
    ASSERT_NE (reset, calls.end()) << "the port was not reset";
    ASSERT_NE (unprepared, calls.end()) << "the kept buffer was never unprepared";
    ASSERT_NE (closed, calls.end()) << "the port was not closed";
    EXPECT_TRUE (reset < unprepared && unprepared < closed);
}

//==============================================================================
namespace
{
    /** The program's own system under Wine, with the stand-in's controller found by detection. */
    struct ProgramUnderWine : public ::testing::Test
    {
        ProgramUnderWine()
        {
            getWinMm().listsController = true;
            engine->addListener (&listener);
        }

        ~ProgramUnderWine() override
        {
            engine = nullptr;
            manager = nullptr;
            getWinMm().finish();
        }

        void SetUp() override
        {
            if (! Wine::isRunningUnder())
                GTEST_SKIP() << "on Windows itself the program updates: the tests above cover it";

            ASSERT_TRUE (MessageLoop::runUntil ([this] { return listener.hasReportedVersion (1.03); }, 10000))
                << "detection never heard the stand-in's identity reply";
        }

        /** What reached WinMM since the test began besides detection's identity requests. */
        std::vector<Call> sentButIdentityRequests() const
        {
            const auto calls = getWinMm().takeCalls();
            std::vector<Call> sent;

            for (auto c = calls.begin() + numEarlierCalls; c != calls.end(); ++c)
                if (c->kind == Call::shortMessage || (c->kind == Call::longMessage && c->bytes != identityRequest))
                    sent.push_back (*c);

            return sent;
        }

        const std::ptrdiff_t numEarlierCalls = (std::ptrdiff_t) getWinMm().takeCalls().size();
        MidiManager::Ptr manager = new MidiManager (MidiSystem::createNative());
        ApplicationEngine::Ptr engine = new ApplicationEngine (manager);
        RecordingEngineListener listener;
    };

    const juce::String underWine ("This is the updater for Windows, running under Wine.");
}

TEST_F (ProgramUnderWine, TheTerminalRefusesBothUpdatesWithExitCode9AndListsTheController)
{
    ASSERT_TRUE (WindowsMidiSystem::isRunningUnderWine());
    ASSERT_FALSE (engine->canCarryFirmwareSlices());

    const struct
    {
        CommandLine::Mode mode;
        int exitCode;
        juce::String err;
    } cases[] {
        { CommandLine::Mode::update, 9, "Not updating. " + underWine },
        { CommandLine::Mode::recover, 9, "Not starting the emergency update. " + underWine },
        { CommandLine::Mode::list, 0, {} },
    };

    for (const auto& c : cases)
    {
        std::ostringstream out, err;
        std::optional<int> exitCode;
        const TerminalSession session (engine, manager, { c.mode, false, true, "updater" }, { out, err, false, false },
                                       [&] (int code) { exitCode = code; });
        ASSERT_TRUE (MessageLoop::runUntil ([&] { return exitCode.has_value(); })) << (int) c.mode;
        MessageLoop::dispatchPending();

        EXPECT_EQ (*exitCode, c.exitCode) << (int) c.mode << "\n" << err.str();

        if (c.mode == CommandLine::Mode::list)
        {
            EXPECT_TRUE (juce::String (out.str()).contains ("Controller: \"Tarvik Halvorn MIDI\", Halvorn Control: 1.03\n")) << out.str();
        }
        else
        {
            EXPECT_TRUE (juce::String (err.str()).startsWith (c.err)) << err.str();
            EXPECT_TRUE (juce::String (err.str()).contains ("Use the Halvorn Firmware Updater for Linux instead")) << err.str();
        }

        const auto sent = sentButIdentityRequests();
        EXPECT_TRUE (sent.empty()) << (int) c.mode << ": " << sent.size() << " messages, the first of "
                                   << (sent.empty() ? 0 : sent.front().bytes.size()) << " bytes";
    }
}

TEST_F (ProgramUnderWine, TheWindowSaysWhyInABoxAndNothingReachesWinMm)
{
    ScriptedMessageBoxes boxes;
    boxes.answer = true;
    const MainWindowComponent::Ptr component = new MainWindowComponent (engine, boxes);
    auto& button = dynamic_cast<juce::Button&> (*component->getChildComponent (3)); // the update button

    for (const auto emergency : { false, true })
    {
        if (emergency)
            component->keyPressed (juce::KeyPress ('e', {}, 'e'), component.get());

        boxes.shown.clear();
        button.triggerClick();
        MessageLoop::dispatchPending();

        ASSERT_EQ (boxes.titles(), juce::StringArray ("Update Not Possible Under Wine")) << "emergency " << (int) emergency;
        EXPECT_TRUE (boxes.shown.front().message.startsWith (underWine)) << boxes.shown.front().message;
        EXPECT_EQ (engine->getUpdateStatus(), ApplicationEngine::idle);
        EXPECT_TRUE (sentButIdentityRequests().empty()) << "emergency " << (int) emergency;
    }
}
