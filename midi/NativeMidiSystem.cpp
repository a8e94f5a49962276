/*
 * Adapts the framework's MIDI inputs and outputs to the port interfaces, opening each by its
 * listed identifier. An incoming message passes from the framework's callback through the port's
 * gate to the callback given at opening. An opening that fails yields null, so callers get only
 * ports with a device behind them.
 */
#include "midi/NativeMidiSystem.h"

#include "midi/MidiInputGate.h"

namespace
{
    class NativeInputPort final : public MidiInputPort,
                                  private juce::MidiInputCallback
    {
    public:
        NativeInputPort (const juce::MidiDeviceInfo& device, Callback& callbackToUse)
            : name (device.name), callback (callbackToUse), input (juce::MidiInput::openDevice (device.identifier, this))
        {
        }

        ~NativeInputPort() override
        {
            // A failed opening leaves input null, and stop() would dereference it.
            if (input != nullptr)
                stop();
        }

        bool isOpen() const { return input != nullptr; }

        juce::String getName() const override { return name; }

        void start() override
        {
            // The gate opens before the device starts, so that the first message already finds it
            // open.
            gate.open();
            input->start();
        }

        void stop() override
        {
            input->stop();
            gate.close();
        }

    private:
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
        {
            // The receiver is given this port as the source, not the framework's input.
            gate.pass ([&] { callback.handleIncomingMidiMessage (this, message); });
        }

        const juce::String name;
        Callback& callback;
        MidiInputGate gate;
        // Declared last: opening hands out this object as the callback, so the other members must
        // exist by then, and they outlive the device on destruction.
        std::unique_ptr<juce::MidiInput> input;
    };

    class NativeOutputPort final : public MidiOutputPort
    {
    public:
        explicit NativeOutputPort (std::unique_ptr<juce::MidiOutput> outputToUse)
            : output (std::move (outputToUse))
        {
        }

        // The framework's outputs report no failure: what they were handed counts as taken.
        bool sendMessageNow (const juce::MidiMessage& message) override
        {
            output->sendMessageNow (message);
            return true;
        }

    private:
        std::unique_ptr<juce::MidiOutput> output;
    };
}

juce::Array<juce::MidiDeviceInfo> NativeMidiSystem::getInputs()
{
    return juce::MidiInput::getAvailableDevices();
}

juce::Array<juce::MidiDeviceInfo> NativeMidiSystem::getOutputs()
{
    return juce::MidiOutput::getAvailableDevices();
}

std::unique_ptr<MidiInputPort> NativeMidiSystem::openInput (const juce::MidiDeviceInfo& device,
                                                            MidiInputPort::Callback& callback)
{
    auto port = std::make_unique<NativeInputPort> (device, callback);

    // The port is itself the framework's callback, so it has to exist before the outcome of the
    // opening is known.
    if (! port->isOpen())
        return {};

    return port;
}

std::unique_ptr<MidiOutputPort> NativeMidiSystem::openOutput (const juce::MidiDeviceInfo& device)
{
    // Opened before the port is built, so sendMessageNow needs no null check.
    if (auto output = juce::MidiOutput::openDevice (device.identifier))
        return std::make_unique<NativeOutputPort> (std::move (output));

    return {};
}
