#pragma once

#include "midi/MidiSystem.h"

class MidiTrace;

/** The one owner of every MIDI port that the program opens.

    Clients name a port by the name under which the system lists it (whole, case-sensitive)
    and ask the manager to open, send to or close it. Every complete incoming message goes to
    the registered listeners on the MIDI input thread. Every 50 ms the manager checks that its
    open ports are still listed: vanished ports are closed and awaited, awaited ports that are
    listed again are reopened, and both kinds of news reach the listeners on the message thread.
    The poll runs only while some port is open or awaited: otherwise it has nothing to watch,
    and an idle program should not wake for it.

    A port counts as gone when the very port that was opened is no longer listed, even while
    another port of its name is: two controllers show the same name, and the restart of one must
    not be hidden by the other.

    While another copy of the program runs an update, this copy holds no port and opens none: a
    connection of ours would look like another program to that copy's update, and on systems
    whose ports one program at a time may open, it would keep that copy from its controller. The
    poll closes every open port when it first sees the other update's lock, reports them gone,
    and reopens them once the lock is free.
*/
class MidiManager : public MidiInputPort::Callback,
                    public juce::ReferenceCountedObject,
                    public juce::Timer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MidiManager>;

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Every complete message from any open input; called on the MIDI input thread. */
        virtual void midiMessageReceived (MidiInputPort* source, const juce::MidiMessage& message) = 0;

        /** Presence news, on the message thread. */
        virtual void midiInputDeviceDisconnected (juce::StringArray deviceNames) { juce::ignoreUnused (deviceNames); }
        virtual void midiOutputDeviceDisconnected (juce::StringArray deviceNames) { juce::ignoreUnused (deviceNames); }
        virtual void midiInputDeviceReconnected (juce::StringArray deviceNames) { juce::ignoreUnused (deviceNames); }
        virtual void midiOutputDeviceReconnected (juce::StringArray deviceNames) { juce::ignoreUnused (deviceNames); }
    };

    /** Read on the MIDI input thread while the message thread changes it, so every call and
        every change holds the array's lock: once removeListener returns, that listener is
        not being called and will not be.
    */
    using ListenerListType = juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>>;

    /** Whether the presence poll runs by itself while it has something to watch, or only when
        timerCallback is called, by a caller that decides when ports vanish.
    */
    enum class Polling
    {
        automatic,
        byHand
    };

    /** Uses the platform's MIDI services. */
    MidiManager();

    /** Without a lock, the one that the system gives. */
    explicit MidiManager (std::shared_ptr<MidiSystem> system, Polling polling = Polling::automatic,
                          std::unique_ptr<UpdateLock> updateLock = nullptr);

    ~MidiManager() override;

    /** Writes every message sent or received from now on to the trace. Call it before any
        port is opened: the MIDI input thread reads it without a lock.
    */
    void setTrace (std::shared_ptr<MidiTrace> traceToUse);

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    void openInputDevice (const juce::String& deviceName);
    void openOutputDevice (const juce::String& deviceName);
    void closeInputDevice (const juce::String& deviceName);
    void closeOutputDevice (const juce::String& deviceName);

    /** Sends to every open output of this name. True only when one was open and every one of
        them took the whole message: a message that went nowhere, or in part, was not sent.
        Like every send, it sends nothing while another copy of the program runs an update.
    */
    bool sendMessageToOutput (const juce::String& deviceName, const juce::MidiMessage& message);
    void sendMessageToAllOutputs (const juce::MidiMessage& message);

    /** One update at a time on the computer (see UpdateLock): an update holds the lock from its
        first message to the end of the wait for the controller's return. False when another
        copy's update holds it; true at once while this copy does.
    */
    bool holdUpdateLock();
    void releaseUpdateLock();

    /** Why the last holdUpdateLock found the lock unusable; empty when another copy held it. */
    juce::String getUpdateLockProblem() const;

    /** True while another copy of the program runs an update: every send and every opening is
        refused.
    */
    bool isAnotherUpdateRunning() const;

    /** Whether a port serves one program at a time on this system (MidiSystem::portsServeOneProgram). */
    bool portsServeOneProgram() const;

    /** True when the system lists an output of exactly this name now, open or not. */
    bool isOutputDeviceAvailable (const juce::String& deviceName) const;

    /** How many outputs of exactly this name the system lists now: two controllers of one
        name show it twice.
    */
    int countAvailableOutputs (const juce::String& deviceName) const;

    /** The other programs connected to send to the outputs of exactly this name, each named once. */
    OtherSenders getOtherSenders (const juce::String& deviceName) const;

    /** True when an output of exactly this name is open: a send to it goes somewhere. */
    bool isOutputDeviceOpen (const juce::String& deviceName) const;

    /** The ports that the system lists now; every listing outside the manager goes through here. */
    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() const;
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() const;

    /** Whether the computer's MIDI services could be opened (see MidiSystem::getAvailability). */
    MidiSystem::Availability getSystemAvailability() const;

    /** Whether a listed port is one that a device of the wanted name shows, under the system's
        naming rule. From then on the port goes by its listed name.
    */
    bool isPortFor (const juce::String& wantedName, const juce::MidiDeviceInfo& device) const;

    /** The same by a port's listed name alone, for a port that is no longer listed. */
    bool isPortNameFor (const juce::String& wantedName, const juce::String& portName) const;

    /** Whether the system passes the slices of a SysEx message on as they are (MidiSystem). */
    bool carriesSysexSlices() const { return system->carriesSysexSlices(); }

    void handleIncomingMidiMessage (MidiInputPort* source, const juce::MidiMessage& message) override;

    /** The presence poll. */
    void timerCallback() override;

    static constexpr int presencePollIntervalMs = 50;

    /** Collects names between two deliveries and hands them to every listener at once. */
    struct DeviceNamesUpdater : public juce::AsyncUpdater
    {
        explicit DeviceNamesUpdater (ListenerListType& listenersToCall) : listeners (listenersToCall) {}

        void addDeviceName (const juce::String& deviceName);
        void handleAsyncUpdate() override;

        /** The listener operation that this notifier calls. */
        virtual void notify (Listener& listener, const juce::StringArray& names) = 0;

        juce::StringArray deviceNames;
        ListenerListType& listeners;
    };

    struct MidiInputDeviceDisconnectUpdater : public DeviceNamesUpdater
    {
        using DeviceNamesUpdater::DeviceNamesUpdater;
        void notify (Listener& l, const juce::StringArray& names) override { l.midiInputDeviceDisconnected (names); }
    };

    struct MidiOutputDeviceDisconnectUpdater : public DeviceNamesUpdater
    {
        using DeviceNamesUpdater::DeviceNamesUpdater;
        void notify (Listener& l, const juce::StringArray& names) override { l.midiOutputDeviceDisconnected (names); }
    };

    struct MidiInputDeviceReconnectUpdater : public DeviceNamesUpdater
    {
        using DeviceNamesUpdater::DeviceNamesUpdater;
        void notify (Listener& l, const juce::StringArray& names) override { l.midiInputDeviceReconnected (names); }
    };

    struct MidiOutputDeviceReconnectUpdater : public DeviceNamesUpdater
    {
        using DeviceNamesUpdater::DeviceNamesUpdater;
        void notify (Listener& l, const juce::StringArray& names) override { l.midiOutputDeviceReconnected (names); }
    };

private:
    // The identifier is the one the port was listed under when it was opened: by it, the very
    // port is told from another of the same name.
    struct OpenInput
    {
        juce::String identifier;
        std::unique_ptr<MidiInputPort> port;
    };

    struct OpenOutput
    {
        juce::String name;
        juce::String identifier;
        std::unique_ptr<MidiOutputPort> port;
    };

    void addOpenOutput (const juce::MidiDeviceInfo& device, std::unique_ptr<MidiOutputPort> output);
    bool isOpenAlready (const juce::MidiDeviceInfo& device, bool isInput) const;
    bool isOutputOpen (const juce::String& deviceName) const;

    /** Closes every open port of the name, awaits the name and reports it gone. */
    void awaitInput (const juce::String& deviceName);
    void awaitOutput (const juce::String& deviceName);

    /** Awaits every open port: another copy's update runs. */
    void standDown();

    static bool isListed (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& deviceName);
    static bool isListed (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& deviceName,
                          const juce::String& identifier);

    /** Runs the poll while there is something to watch, stops it otherwise. */
    void updatePollTimer();

    const std::shared_ptr<MidiSystem> system;

    std::unique_ptr<MidiInputDeviceDisconnectUpdater> inputDisconnectUpdater;
    std::unique_ptr<MidiOutputDeviceDisconnectUpdater> outputDisconnectUpdater;
    std::unique_ptr<MidiInputDeviceReconnectUpdater> inputReconnectUpdater;
    std::unique_ptr<MidiOutputDeviceReconnectUpdater> outputReconnectUpdater;

    juce::StringArray disconnectedInputNames;
    juce::StringArray disconnectedOutputNames;

    juce::OwnedArray<OpenInput> openInputs;
    juce::OwnedArray<OpenOutput> openOutputs;

    ListenerListType listeners;
    juce::CriticalSection lock;

    std::shared_ptr<MidiTrace> trace;
    const bool automaticPolling;

    // Every send goes through it, under the lock above.
    const std::unique_ptr<UpdateLock> updateLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiManager)
};
