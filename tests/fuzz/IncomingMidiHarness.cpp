#include "fuzz/IncomingMidiHarness.h"

#include "emulator/EmulatedController.h"

#include <juce_audio_basics/midi/juce_MidiDataConcatenator.h>

#include <cmath>

const juce::String IncomingMidiHarness::portName ("Tarvik Halvorn MIDI");

namespace
{
    using Bytes = juce::Array<juce::uint8>;

    /** Reads a script's bytes in order; past the end it reports exhaustion. */
    struct ScriptReader
    {
        bool readByte (juce::uint8& result)
        {
            if (position >= size)
                return false;

            result = data[position++];
            return true;
        }

        bool readBytes (int count, Bytes& result)
        {
            result.clearQuick();

            for (juce::uint8 b = 0; count-- > 0;)
            {
                if (! readByte (b))
                    return false;

                result.add (b);
            }

            return true;
        }

        const std::uint8_t* data;
        std::size_t size;
        std::size_t position = 0;
    };

    /** Whether detection must take these bytes as the controller's identity reply, by the
        protocol's own terms rather than detection's code.
    */
    bool isExactIdentityReply (const Bytes& m)
    {
        static const Bytes prefix { 0xf0, 0x7e, 0x00, 0x06, 0x02, 0x00, 0x01, 0x3f, 0x2c, 0x00, 0x19 };
        return m.size() == 37 && Bytes (m.begin(), prefix.size()) == prefix;
    }

    double versionIn (const Bytes& reply)
    {
        return (juce::String ((int) reply[12]) + "." + juce::String ((int) reply[13]) + juce::String ((int) reply[14])).getDoubleValue();
    }
}

//==============================================================================
struct IncomingMidiHarness::Rig
{
    Rig()
    {
        manager->addListener (sender.get());
        detector = std::make_unique<ApplicationEngine::DetectDeviceInfo> (manager, updater, state);
    }

    ~Rig()
    {
        detector = nullptr;
        manager->removeListener (sender.get());
    }

    /** Back to the start of the program: polling, nothing known, the controller listed. */
    void reset()
    {
        if (! plugged)
        {
            system->plug (input);
            system->plug (output);
            plugged = true;
        }

        system->clearReceived (output); // the identity requests of earlier scripts
        state.emergencyMode = false;
        detector->pauseForUpdate();
        detector->resumeAfterUpdate();
        asking = false;
        paused = false;
        concatenator.reset();
    }

    juce::String run (ScriptReader& script)
    {
        juce::uint8 op = 0;

        while (script.readByte (op))
        {
            juce::uint8 n = 0;
            Bytes bytes;

            switch (op % 8)
            {
                case 0:
                    poll();
                    break;

                case 1:
                    if (! script.readByte (n) || ! script.readBytes (n + 1, bytes))
                        return {};

                    deliver (juce::MidiMessage (bytes.begin(), bytes.size(), 0.0));
                    break;

                case 2:
                    if (! script.readByte (n) || ! script.readBytes (n + 1, bytes))
                        return {};

                    concatenator.pushMidiData (bytes.begin(), bytes.size(), 0.0, (MidiInputPort*) nullptr, *this);
                    break;

                case 3:
                {
                    if (! script.readByte (n))
                        return {};

                    auto reply = EmulatedController::createIdentityReply ({ 1, 0, 3 });

                    for (int edits = n % 4; --edits >= 0;)
                    {
                        juce::uint8 index = 0, value = 0;

                        if (! script.readByte (index) || ! script.readByte (value))
                            return {};

                        if (index < reply.size())
                            reply.set (index, value);
                        else
                            reply.add (value);
                    }

                    deliver (juce::MidiMessage (reply.begin(), reply.size(), 0.0));
                    break;
                }

                case 4:
                    detector->pauseForUpdate();
                    paused = true;
                    asking = false;
                    break;

                case 5:
                    // The end of an update that never began changes nothing.
                    detector->resumeAfterUpdate();
                    asking = asking && ! paused;
                    paused = false;
                    break;

                case 6:
                    togglePort();
                    break;

                default:
                    state.emergencyMode = ! state.emergencyMode;
                    break;
            }

            if (fault.isNotEmpty())
                return fault;
        }

        return {};
    }

    // Called by the concatenator with each message it completes.
    void handleIncomingMidiMessage (MidiInputPort*, const juce::MidiMessage& message) { deliver (message); }
    void handlePartialSysexMessage (MidiInputPort*, const juce::uint8*, int, double) {}

private:
    void poll()
    {
        // The timer does not tick while it is stopped: after a reply, or during an update.
        if (! detector->isTimerRunning())
            return;

        // In emergency mode the controller is asked only until it counts as silent.
        const auto wasSilent = detector->isControllerSilent();
        detector->timerCallback();
        asking = plugged && (! state.emergencyMode || ! wasSilent);
    }

    void togglePort()
    {
        plugged = ! plugged;

        if (plugged)
        {
            system->plug (output);
            system->plug (input);
            return;
        }

        system->unplug (output);
        system->unplug (input);
        detector->midiOutputDeviceDisconnected (juce::StringArray (portName));

        if (! paused)
            asking = false;
    }

    /** One message through the manager to every listener, checked against the protocol. */
    void deliver (const juce::MidiMessage& message)
    {
        const Bytes bytes (message.getRawData(), message.getRawDataSize());
        const double before = state.firmwareVersion;
        const auto shouldTake = asking && isExactIdentityReply (bytes);

        manager->handleIncomingMidiMessage (nullptr, message);

        const double after = state.firmwareVersion;

        if (! std::isfinite (after) || after < 0.0)
            fault = "a version of " + juce::String (after);
        else if (shouldTake && after != versionIn (bytes))
            fault = "the reply to the poll was not taken";
        else if (! shouldTake && after != before)
            fault = juce::String (paused ? "while paused, " : "") + "a " + juce::String (bytes.size()) + "-byte message no poll asked for changed the version";
        else if (shouldTake && detector->isTimerRunning())
            fault = "the poll went on after its reply";

        if (shouldTake)
            asking = false;
    }

public:
    std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
    VirtualMidiSystem::PortId output = system->addOutput (portName);
    VirtualMidiSystem::PortId input = system->addInput (portName);
    MidiManager::Ptr manager = new MidiManager (system, MidiManager::Polling::byHand); // the script decides when ports vanish
    ApplicationEngine::State state;
    ApplicationEngine::Updater updater { state };
    FirmwareUpdate::Ptr update = new FirmwareUpdate ({}, {}, 256, portName, "Firmware App");
    FirmwareSysexSender::Ptr sender = new FirmwareSysexSender (update.get(), manager, nullptr);
    std::unique_ptr<ApplicationEngine::DetectDeviceInfo> detector;
    juce::MidiDataConcatenator concatenator { 2048 };

    bool plugged = true, asking = false, paused = false;
    juce::String fault;
};

//==============================================================================
IncomingMidiHarness::IncomingMidiHarness() : rig (std::make_unique<Rig>()) {}

IncomingMidiHarness::~IncomingMidiHarness() = default;

juce::String IncomingMidiHarness::run (const std::uint8_t* data, std::size_t size)
{
    rig->fault = {};
    rig->reset();

    ScriptReader script { data, size };
    return rig->run (script);
}
