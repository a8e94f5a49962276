#pragma once

#include "midi/MidiSystem.h"

#include <functional>
#include <vector>

/** A MIDI system in memory, for the tests and the demo: the device side plugs and unplugs
    ports at any moment, sees every message sent to its outputs with its time, and sends
    messages that reach each open input on that input's own delivery thread, as a real
    driver's input thread does.

    Every operation may be called from any thread.
*/
class VirtualMidiSystem : public MidiSystem
{
public:
    using PortId = int;

    struct ReceivedMessage
    {
        juce::MidiMessage message;
        double timeMs; // juce::Time::getMillisecondCounterHiRes() when it arrived
    };

    using MessageHandler = std::function<void (const juce::MidiMessage&, double timeMs)>;

    /** Which listed ports carry a wanted name: only the exact name, as on most systems, or the
        Linux rule, which also reads a port's sequencer client name.
    */
    enum class PortNaming
    {
        exact,
        linuxKernel
    };

    explicit VirtualMidiSystem (PortNaming namingToUse = PortNaming::exact);
    ~VirtualMidiSystem() override;

    /** The same computer as another program on it sees it: the same ports and devices. An output
        that one program holds open is a connection to send to the port, which every other
        program's getOtherSenders names by the holder's client name, as a sequencer does. This
        system's own program goes by the updater's name.
    */
    std::shared_ptr<VirtualMidiSystem> createOtherProgram (const juce::String& clientName) const;

    //==============================================================================
    // The device side.

    /** A port the program reads from; listed at once. The client name is the one a Linux
        sequencer client would show for the port's device.
    */
    PortId addInput (const juce::String& name, const juce::String& clientName = {});

    /** A port the program sends to; listed at once. The handler (optional) is called on the
        sending thread with every message that arrives, after it has been recorded.
    */
    PortId addOutput (const juce::String& name, MessageHandler handler = {}, const juce::String& clientName = {});

    /** Takes the port off the list; connections made before stay dead even if it comes back. */
    void unplug (PortId port);
    void plug (PortId port);

    /** Opening the port returns nothing / throws, until set back. */
    void setOpenRefused (PortId port, bool shouldRefuse);
    void setOpenThrows (PortId port, bool shouldThrow);

    /** Stands for a computer whose MIDI services cannot be opened (isOpen false): nothing is
        listed and nothing opens, as on Linux without the sequencer, until set open again.
        Connections made before stay as they are.
    */
    void setAvailability (const Availability& newAvailability);

    /** Stands for a system whose ports serve one program at a time, as Windows' do: a port
        with a connection open refuses another, until set back.
    */
    void setPortsServeOneProgram (bool shouldServeOne);

    /** Sends to the port's open connections are refused (a failed write), until set back. */
    void setSendRefused (PortId port, bool shouldRefuse);

    /** Stands for other programs connected to send to this output, until set again or
        the port is unplugged: a connection goes with the port, as on a sequencer.
    */
    void setOtherSenders (PortId output, const OtherSenders& senders);

    /** Queues the message on every started connection to this input, due delayMs from now. */
    void sendFromDevice (PortId input, const juce::MidiMessage& message, double delayMs = 0.0);

    /** Everything that arrived at this output through a live connection, oldest first. */
    std::vector<ReceivedMessage> getReceived (PortId output) const;
    void clearReceived (PortId output);

    /** How many connections the program holds open on this port now. */
    int getNumOpenConnections (PortId port) const;

    //==============================================================================
    Availability getAvailability() override;
    juce::Array<juce::MidiDeviceInfo> getInputs() override;
    juce::Array<juce::MidiDeviceInfo> getOutputs() override;
    std::unique_ptr<MidiInputPort> openInput (const juce::MidiDeviceInfo& device,
                                              MidiInputPort::Callback& callback) override;
    std::unique_ptr<MidiOutputPort> openOutput (const juce::MidiDeviceInfo& device) override;
    OtherSenders getOtherSenders (const juce::MidiDeviceInfo& output) override;
    bool isPortFor (const juce::String& wantedName, const juce::MidiDeviceInfo& device) override;
    bool isPortNameFor (const juce::String& wantedName, const juce::String& portName) const override;
    bool portsServeOneProgram() const override;

    /** Its ports lead to emulated controllers only, which no other copy of the program can
        reach: a lock of its own, never the computer's.
    */
    std::unique_ptr<UpdateLock> createUpdateLock() override { return UpdateLock::createUnshared(); }

    struct Hub;

private:
    VirtualMidiSystem (PortNaming namingToUse, std::shared_ptr<Hub> hubToShare, int programToBe, juce::String clientNameToUse);

    const PortNaming naming;
    std::shared_ptr<Hub> hub;
    const int program = 0;
    const juce::String clientName { "Halvorn Firmware Updater" };

    JUCE_DECLARE_NON_COPYABLE (VirtualMidiSystem)
};
