#include "app/CommandLine.h"
#include "emulator/EmulatedController.h"
#include "midi/MidiManager.h"
#include "midi/MidiTrace.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <regex>
#include <set>

#if JUCE_LINUX
 #include <csignal>
 #include <sys/resource.h>
#endif

namespace
{
    using Bytes = std::vector<juce::uint8>;

    /** The bytes as the trace must write them, built one by one. */
    std::string hex (const Bytes& bytes)
    {
        std::string text;

        for (const auto b : bytes)
        {
            char digits[4];
            std::snprintf (digits, sizeof (digits), "%02X", b);
            text += (text.empty() ? "" : " ") + std::string (digits);
        }

        return text;
    }

    juce::MidiMessage messageOf (const Bytes& bytes)
    {
        return juce::MidiMessage (bytes.data(), (int) bytes.size(), 0.0);
    }

    Bytes bytesOf (const juce::MidiMessage& m)
    {
        return { m.getRawData(), m.getRawData() + m.getRawDataSize() };
    }

    /** A slice of a firmware message as the updater sends it: F0, then data bytes, no F7. */
    Bytes slice256()
    {
        Bytes bytes { 0xf0 };

        for (int i = 1; i < 256; ++i)
            bytes.push_back ((juce::uint8) ((i * 37 + 11) & 0x7f));

        return bytes;
    }

    const Bytes identityRequest { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };

    /** The file's lines; fails the test if the last one is not complete. */
    std::vector<std::string> readLines (const juce::File& file)
    {
        const auto text = file.loadFileAsString().toStdString();
        EXPECT_TRUE (text.empty() || text.back() == '\n') << "last line cut short";

        std::vector<std::string> lines;
        size_t start = 0;

        for (auto end = text.find ('\n'); end != std::string::npos; end = text.find ('\n', start))
        {
            lines.push_back (text.substr (start, end - start));
            start = end + 1;
        }

        return lines;
    }

    struct Line
    {
        double timeMs;
        std::string direction, port, bytes;
    };

    /** Parses a line of the exact form; fails the test for anything else. */
    Line parse (const std::string& text)
    {
        static const std::regex form (R"re(^(0|[1-9][0-9]*)\.([0-9]{3}) (out|in) "([^"]*)" ([0-9A-F]{2}(?: [0-9A-F]{2})*)$)re");
        std::smatch m;

        if (! std::regex_match (text, m, form))
        {
            ADD_FAILURE() << "malformed line: " << text;
            return {};
        }

        return { std::stod (m[1].str() + "." + m[2].str()), m[3], m[4], m[5] };
    }

    struct CountingListener : public MidiManager::Listener
    {
        void midiMessageReceived (MidiInputPort*, const juce::MidiMessage&) override { ++count; }
        std::atomic<int> count { 0 };
    };

    /** A port manager that traces to a fresh file, in front of an emulated controller. */
    struct TracedManager
    {
        explicit TracedManager (EmulatedController::Options options = {})
            : controller (system, std::move (options))
        {
            auto trace = std::make_shared<MidiTrace> (log.getFile());
            EXPECT_TRUE (trace->getStatus().wasOk()) << trace->getStatus().getErrorMessage();
            manager->setTrace (std::move (trace));

            manager->addListener (&listener);
            controller.plugIn();
        }

        ~TracedManager()
        {
            manager = nullptr;
        }

        void openAll (const juce::StringArray& names)
        {
            for (const auto& name : names)
            {
                manager->openInputDevice (name);
                manager->openOutputDevice (name);
            }
        }

        /** Releases the manager, which stops its inputs and closes the trace, and reads what
            the trace wrote.
        */
        std::vector<std::string> finish()
        {
            manager = nullptr;
            return readLines (log.getFile());
        }

        juce::TemporaryFile log { ".txt" };
        std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
        EmulatedController controller;
        MidiManager::Ptr manager = new MidiManager (system);
        CountingListener listener;
    };
}

//==============================================================================
TEST (MidiTrace, FormatsEachMessageOnOneLineExactly)
{
    const auto slice = slice256();

    struct Case
    {
        double timeMs;
        MidiTrace::Direction direction;
        juce::String port;
        Bytes bytes;
        std::string expected;
    };

    const Case cases[] = {
        { 1234.567, MidiTrace::Direction::out, "Tarvik Halvorn MIDI", identityRequest, "1234.567 out \"Tarvik Halvorn MIDI\" F0 7E 7F 06 01 F7" },
        { 0.0, MidiTrace::Direction::in, "Tarvik Halvorn MIDI", { 0x90, 0x3c, 0x64 }, "0.000 in \"Tarvik Halvorn MIDI\" 90 3C 64" },
        { 5.25, MidiTrace::Direction::in, "Tarvik USB Audio Device MIDI", { 0xfe }, "5.250 in \"Tarvik USB Audio Device MIDI\" FE" },
        { 86400000.0004, MidiTrace::Direction::out, " two  spaces ", { 0xb1, 0x07, 0x7f }, "86400000.000 out \" two  spaces \" B1 07 7F" },
        { 99.9996, MidiTrace::Direction::out, "Tarvik Halvorn MIDI", slice, "100.000 out \"Tarvik Halvorn MIDI\" " + hex (slice) },

        // A name chosen elsewhere can neither forge a line nor reach the terminal that shows the trace.
        { 1.0, MidiTrace::Direction::in, "Deck\n2.000 out \"Tarvik Halvorn MIDI\" F7", { 0xfe }, "1.000 in \"Deck\\x0A2.000 out \\\"Tarvik Halvorn MIDI\\\" F7\" FE" },
        { 2.0, MidiTrace::Direction::out, juce::String ("\x1b[2K\rTarvik"), { 0xfe }, "2.000 out \"\\x1B[2K\\x0DTarvik\" FE" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MidiTrace::formatLine (c.timeMs, c.direction, c.port, c.bytes.data(), (int) c.bytes.size()).toStdString(), c.expected);
}

TEST (MidiTrace, SendsAndRepliesThroughTheManagerAreTracedInOrder)
{
    EmulatedController::Options options;
    options.portNames = { productPortName, usbAudioPortName };
    TracedManager rig (options);
    rig.openAll (options.portNames);

    const auto before = MidiTrace::getMillisecondsSinceStart();

    // The request reaches both outputs; each answers on its own input.
    rig.manager->sendMessageToAllOutputs (messageOf (identityRequest));
    ASSERT_TRUE (MessageLoop::waitFor ([&] { return rig.listener.count == 2; }));

    const auto slice = slice256();
    rig.manager->sendMessageToOutput (usbAudioPortName, messageOf (slice));

    const auto after = MidiTrace::getMillisecondsSinceStart();
    const auto lines = rig.finish();
    ASSERT_EQ (lines.size(), 5u);

    const auto reply = EmulatedController::createIdentityReply ({});
    const auto replyHex = hex ({ reply.begin(), reply.end() });
    const auto product = productPortName.toStdString();
    const auto usbAudio = usbAudioPortName.toStdString();

    // One line per output sent to, in the order of the sends; each port's reply comes back
    // on its own input thread, so the replies may come in either order, between the sends.
    std::vector<std::pair<std::string, std::string>> outs;
    std::set<std::string> replyPorts;
    auto lastTime = before;

    for (const auto& text : lines)
    {
        const auto line = parse (text);

        if (line.direction == "out")
            outs.push_back ({ line.port, line.bytes });
        else if (line.bytes == replyHex && outs.size() >= 1)
            replyPorts.insert (line.port);
        else
            ADD_FAILURE() << "unexpected line: " << text;

        // Milliseconds since this program started, never going backwards.
        EXPECT_GE (line.timeMs, lastTime - 0.001) << text;
        EXPECT_LE (line.timeMs, after + 0.001) << text;
        lastTime = line.timeMs;
    }

    const std::vector<std::pair<std::string, std::string>> expectedOuts {
        { product, hex (identityRequest) },
        { usbAudio, hex (identityRequest) },
        { usbAudio, hex (slice) },
    };

    EXPECT_EQ (outs, expectedOuts);
    EXPECT_EQ (parse (lines.back()).bytes, hex (slice));
    EXPECT_EQ (replyPorts, (std::set<std::string> { product, usbAudio }));
}

TEST (MidiTrace, AppendsToAnExistingFile)
{
    const juce::TemporaryFile log (".txt");
    ASSERT_TRUE (log.getFile().replaceWithText ("an earlier run\n", false, false, "\n"));

    {
        MidiTrace trace (log.getFile());
        ASSERT_TRUE (trace.getStatus().wasOk());
        trace.record (MidiTrace::Direction::out, "Tarvik Halvorn MIDI", messageOf (identityRequest));
    }

    const auto lines = readLines (log.getFile());
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_EQ (lines[0], "an earlier run");
    EXPECT_EQ (parse (lines[1]).bytes, hex (identityRequest));
}

TEST (MidiTrace, AFileThatCannotBeWrittenIsToldOnStderrAndTheManagerRunsWithoutATrace)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());

    struct Case
    {
        juce::File file;
        std::string reason;
    };

    // Each system's own words for the reason.
    const Case cases[] = {
       #if JUCE_WINDOWS
        { folder.getFile().getChildFile ("no such folder").getChildFile ("trace.txt"), "Path not found" },
        { folder.getFile(), "Access denied" },
       #else
        { folder.getFile().getChildFile ("no such folder").getChildFile ("trace.txt"), "No such file or directory" },
        { folder.getFile(), "Is a directory" },
       #endif
    };

    for (const auto& c : cases)
    {
        const auto path = c.file.getFullPathName().toStdString();

        testing::internal::CaptureStderr();
        auto trace = CommandLine::openMidiTrace (c.file.getFullPathName());
        const auto said = testing::internal::GetCapturedStderr();

        EXPECT_EQ (trace, nullptr) << path;
        EXPECT_NE (said.find (path), std::string::npos) << said;
        EXPECT_NE (said.find (c.reason), std::string::npos) << said;

        const auto system = std::make_shared<VirtualMidiSystem>();
        EmulatedController controller (system);
        controller.plugIn();

        MidiManager::Ptr manager = new MidiManager (system);
        manager->setTrace (std::move (trace));
        manager->openOutputDevice (productPortName);
        manager->sendMessageToAllOutputs (messageOf (identityRequest));

        ASSERT_EQ (controller.getReceived().size(), 1u);
        EXPECT_EQ (bytesOf (controller.getReceived()[0].message), identityRequest);
    }

    EXPECT_FALSE (cases[0].file.getParentDirectory().exists());
}

#if JUCE_LINUX
namespace
{
    /** Files that this process writes end at the given size while it lives: a write that
        crosses it is cut short, the next one fails ("File too large"), as on a full disk.
    */
    struct FileSizeLimit
    {
        explicit FileSizeLimit (rlim_t bytes)
        {
            getrlimit (RLIMIT_FSIZE, &previous);
            auto limit = previous;
            limit.rlim_cur = bytes;
            setrlimit (RLIMIT_FSIZE, &limit);

            // Otherwise the system ends the process at the failed write.
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        }

        ~FileSizeLimit()
        {
            setrlimit (RLIMIT_FSIZE, &previous);
            std::signal (SIGXFSZ, previousHandler);
        }

        rlimit previous {};
        void (*previousHandler) (int) = nullptr;
    };
}

// The disk fills up during a trace. The file ends with the last line that fitted whole, the
// user is told why in the words of the system, and the program runs on without a trace, as
// with a file that cannot be opened.
TEST (MidiTrace, AFailedWriteLeavesOnlyWholeLinesSaysWhyAndEndsTheTrace)
{
    const juce::TemporaryFile log (".txt");

    // Earlier runs, long enough that what this test captures of stderr fits under the limit.
    juce::String earlier;

    for (int i = 0; i < 8; ++i)
        earlier << "0.000 out \"Tarvik Halvorn MIDI\" F0 7E 7F 06 01 F7\n";

    ASSERT_TRUE (log.getFile().replaceWithText (earlier, false, false, nullptr));

    struct Case
    {
        juce::File file;
        std::string reason;
        std::optional<rlim_t> sizeLimit;
    };

    const Case cases[] = {
        { juce::File ("/dev/full"), "No space left on device", {} },
        // A line and a half more than the earlier runs: a write is cut inside the second line.
        { log.getFile(), "File too large", (rlim_t) earlier.length() + 75 },
    };

    for (const auto& c : cases)
    {
        const auto path = c.file.getFullPathName().toStdString();

        testing::internal::CaptureStderr();
        auto trace = std::make_unique<MidiTrace> (c.file);
        ASSERT_TRUE (trace->getStatus().wasOk()) << path;

        {
            std::optional<FileSizeLimit> limit;

            if (c.sizeLimit.has_value())
                limit.emplace (*c.sizeLimit);

            for (int i = 0; i < 3; ++i)
                trace->record (MidiTrace::Direction::out, productPortName, messageOf (identityRequest));

            EXPECT_TRUE (MessageLoop::waitFor ([&] { return trace->getStatus().failed(); }, 5000, false)) << path;
        }

        // With room again, the trace stays ended.
        trace->record (MidiTrace::Direction::in, productPortName, messageOf (identityRequest));
        EXPECT_EQ (trace->getStatus().getErrorMessage().toStdString(), c.reason) << path;
        trace = nullptr;

        EXPECT_EQ (testing::internal::GetCapturedStderr(),
                   "Cannot write the MIDI trace to " + path + ": " + c.reason + ". Running without a MIDI trace.\n");
    }

    // The earlier runs and the first line, whole; nothing of the second and third.
    const auto lines = readLines (log.getFile());
    ASSERT_EQ (lines.size(), 9u);
    EXPECT_EQ (parse (lines.back()).direction, "out");
    EXPECT_EQ (parse (lines.back()).bytes, hex (identityRequest));
}
#endif

TEST (MidiTrace, HeavyTrafficFromTheInputThreadLeavesOnlyWholeLinesInOrder)
{
    TracedManager rig;
    rig.openAll ({ productPortName });
    rig.controller.startUnrelatedTraffic (0.2);

    // The message thread sends slices while the input thread delivers a stream of its own.
    const auto slice = slice256();
    auto sent = 0;

    ASSERT_TRUE (MessageLoop::waitFor ([&]
                                       {
                                           rig.manager->sendMessageToAllOutputs (messageOf (slice));
                                           ++sent;
                                           return rig.listener.count >= 3000 && sent >= 300;
                                       },
                                       30000));

    rig.controller.stopUnrelatedTraffic();
    const auto lines = rig.finish();
    const int received = rig.listener.count;

    auto outs = 0, ins = 0;
    auto lastTime = 0.0;

    for (const auto& text : lines)
    {
        const auto line = parse (text);
        EXPECT_EQ (line.port, productPortName.toStdString()) << text;
        EXPECT_GE (line.timeMs, lastTime) << text;
        lastTime = line.timeMs;

        if (line.direction == "out")
        {
            ++outs;
            EXPECT_EQ (line.bytes, hex (slice)) << text;
        }
        else
        {
            // A whole message: a status byte, and exactly the length its kind has.
            ++ins;
            const auto first = std::stoi (line.bytes.substr (0, 2), nullptr, 16);
            const auto size = (int) (line.bytes.size() + 1) / 3;

            if (first == 0xf0)
                EXPECT_EQ (line.bytes.substr (line.bytes.size() - 2), "F7") << text;
            else
                EXPECT_EQ (size, juce::MidiMessage::getMessageLengthFromFirstByte ((juce::uint8) first)) << text;
        }
    }

    EXPECT_EQ (outs, sent);
    EXPECT_EQ (ins, received);
}
