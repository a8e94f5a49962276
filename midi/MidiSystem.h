#pragma once

#include "midi/OtherSender.h"
#include "midi/UpdateLock.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

/** An open MIDI input of the system. Incoming messages arrive on the system's own input
    thread, through the callback given when the port was opened.
*/
class MidiInputPort
{
public:
    class Callback
    {
    public:
        virtual ~Callback() = default;

        /** Called on the system's MIDI input thread with every complete message. */
        virtual void handleIncomingMidiMessage (MidiInputPort* source, const juce::MidiMessage& message) = 0;
    };

    virtual ~MidiInputPort() = default;

    /** The name under which the system listed the port when it was opened. */
    virtual juce::String getName() const = 0;

    virtual void start() = 0;

    /** After stop() returns, the callback is not called again. */
    virtual void stop() = 0;
};

/** An open MIDI output of the system. Deleting it closes the port. */
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;

    /** Returns when the system has taken the whole message, or has refused it: true when it
        took every byte. Where the system reports nothing, a message counts as taken.
    */
    virtual bool sendMessageNow (const juce::MidiMessage& message) = 0;
};

/** The computer's MIDI services, as far as the updater needs them.

    The shipped program uses the platform's ports through the framework; the tests and the
    demo put a virtual system with an emulated controller in its place.
*/
class MidiSystem
{
public:
    virtual ~MidiSystem() = default;

    /** Whether the computer's MIDI services could be opened. While they cannot, no port is
        listed, which must not be taken for a controller that is unplugged.
    */
    struct Availability
    {
        bool isOpen = true;
        juce::String reason; // the system's own words, such as "Permission denied"
        juce::String advice; // what the user can do about it
    };

    /** Systems whose MIDI services are always there report them open. A system that has to open
        a device first tells the outcome of its latest attempt: it tries again now and then, not
        at every call, so this is cheap to ask at every detection tick.
    */
    virtual Availability getAvailability() { return {}; }

    /** The ports that the system lists now, in the system's order. */
    virtual juce::Array<juce::MidiDeviceInfo> getInputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getOutputs() = 0;

    /** Opens a listed input (not yet started); null when it cannot be opened. */
    virtual std::unique_ptr<MidiInputPort> openInput (const juce::MidiDeviceInfo& device,
                                                      MidiInputPort::Callback& callback) = 0;

    /** Opens a listed output; null when it cannot be opened. */
    virtual std::unique_ptr<MidiOutputPort> openOutput (const juce::MidiDeviceInfo& device) = 0;

    /** Whether a listed port is one that a device of the wanted name shows. Most systems list a
        port under the name its device gives it, so only that exact name is the device's.
    */
    virtual bool isPortFor (const juce::String& wantedName, const juce::MidiDeviceInfo& device)
    {
        return isPortNameFor (wantedName, device.name);
    }

    /** The other programs connected to send to a listed output, each named once: what they send
        reaches the device between our messages. Empty where the system cannot tell, as most
        cannot: only a system where programs connect to a port through a shared router sees them.
    */
    virtual OtherSenders getOtherSenders (const juce::MidiDeviceInfo& output)
    {
        juce::ignoreUnused (output);
        return {};
    }

    /** The same, judged by the listed name alone: for a port that is no longer listed. */
    virtual bool isPortNameFor (const juce::String& wantedName, const juce::String& portName) const
    {
        return portName == wantedName;
    }

    /** The lock that keeps the copies of the program that reach the same controllers from
        sending during each other's updates: the computer's own, for a system whose ports
        lead to real controllers.
    */
    virtual std::unique_ptr<UpdateLock> createUpdateLock() { return UpdateLock::createNative(); }

    /** Whether the system passes each slice of a SysEx message on as it is, so that the slices
        reach the device as one message. Windows' MIDI functions under Wine do not: Wine's
        driver sends every long message as a whole SysEx message of its own, adding the start
        or end byte that a slice lacks.
    */
    virtual bool carriesSysexSlices() const { return true; }

    /** Whether a port serves one program at a time (Windows' do): while a copy of the program
        holds the controller's ports, no other copy can read its version or update it.
    */
    virtual bool portsServeOneProgram() const { return false; }

    /** The platform's own MIDI services. */
    static std::shared_ptr<MidiSystem> createNative();
};
