#pragma once

#include "device/Clock.h"
#include "device/FirmwareUpdate.h"
#include "device/OtherSendersCheck.h"
#include "device/SlicePace.h"
#include "midi/MidiManager.h"

/** Sends one FirmwareUpdate to the controller: in a normal update the update-mode command, a
    five-second wait for the controller to get ready, then the image one packet per tick.

    The pace is set by time alone (see SlicePace): the controller writes its flash between two
    slices, so a slice never follows the previous one sooner than the packet interval. The only
    feedback used is whether the controller's port is listed and whether the system took each
    message.
    Reports progress and the words "Started", "Completed" and "Device Offline", and while it
    waits for the port before the first packet, why: "Waiting For Device" (not listed) or
    "Device Busy" (listed, but it cannot be opened).

    Other programs connected to send to the controller's port would put their messages between
    ours: the first message of a run (the update-mode command, or the first packet of an
    emergency update) waits until none is left. Each change of who is connected is reported as
    "Other Programs Connected", before the first message and during the transfer alike, where
    the run goes on.

    Other copies of this program let go of the port as soon as they see the run's update lock
    (MidiManager), which they look at every presence poll: for the first otherCopiesLetGoMs of a
    run, connections are only looked at again, neither told nor counted as other programs.
*/
class FirmwareSysexSender : public juce::MultiTimer,
                            public juce::ReferenceCountedObject,
                            public MidiManager::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<FirmwareSysexSender>;

    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void firmwareSendProgress (FirmwareSysexSender* sender, double progress) = 0;

        /** A listener may release the sender from within this call for "Completed" and
            "Device Offline", never for the other words.
        */
        virtual void firmwareSendStatus (FirmwareSysexSender* sender, juce::String status) = 0;
    };

    enum TimerIds
    {
        packetTimerId = 0,
        startDelayTimerId = 1,
        otherSendersTimerId = 2 // looks again for other programs before the update-mode command
    };

    static constexpr int startDelayMs = 5000;
    static constexpr int otherSendersCheckMs = 250;

    /** Twenty presence polls of another copy: they let go at their next one. Real time, whatever
        the transfer's time scale: the other copies run at their own pace.
    */
    static constexpr int otherCopiesLetGoMs = 1000;

    static const juce::String started;
    static const juce::String completed;
    static const juce::String deviceOffline;

    /** Before the first packet, each time the reason for waiting changes; the first progress
        report ends the wait.
    */
    static const juce::String waitingForDevice;
    static const juce::String deviceBusy;
    static const juce::String severalDevices; // a second port of the name is listed: which one is the controller is not known

    /** The programs in getOtherSenders() changed. */
    static const juce::String otherSendersChanged;

    /** The update must outlive the sender, and the clock too.

        The time scale multiplies the start delay and the packet interval: 1 is the
        controller's own pace, and only an emulated controller on a shortened clock (the demo's)
        takes less. The clock paces the packets.
    */
    FirmwareSysexSender (FirmwareUpdate* update, MidiManager::Ptr midiManager, Listener* listener,
                         double timeScale = 1.0, Clock& clock = Clock::getSystemClock());
    ~FirmwareSysexSender() override;

    void start();

    /** Stops every timer: nothing more is sent or reported. */
    void stop();

    /** The other programs connected to the controller's port at the last look. */
    OtherSenders getOtherSenders() const { return otherSenders.getSenders(); }

    /** Whether the update-mode command or a packet has been handed to the system. */
    bool hasSentAnything() const { return sentAnything; }

    void timerCallback (int timerID) override;

    void midiMessageReceived (MidiInputPort*, const juce::MidiMessage&) override {}
    void midiOutputDeviceDisconnected (juce::StringArray deviceNames) override;

private:
    void sendUpdateModeCommand();
    bool lookForOtherSenders();
    bool isHandingOver() const;
    void endStartDelay();
    void beginPacketRun (double startMs);
    void sendNextPacket();
    bool openPort();
    void reportWait (const juce::String& reason);
    void complete();
    void fail (double nowMs);
    void reportProgress (double progress);
    void reportStatus (const juce::String& status);

    static juce::MidiMessage toMessage (const FirmwareUpdate::Bytes& bytes);

    juce::Array<Listener*> listeners;
    FirmwareUpdate* update;
    MidiManager::Ptr midiManager;
    int packetIndex = 0;

    const double timeScale;
    Clock& clock;
    const SlicePace pace;
    double startTimeMs = 0.0;

    // When the run began, for the other copies' moment to let go.
    double runStartMs = 0.0;

    // What the interval before the next slice runs from: the previous send's return, or the
    // run's start.
    double intervalStartMs = 0.0;

    // Set when the controller has missed something: the update-mode command or a slice was not
    // taken, or the port vanished after the first slice. The stream can then only fail, even
    // if the port is listed again by the next tick.
    bool streamBroken = false;

    // The reason for waiting last reported, so that a wait is told once, not at every tick.
    juce::String reportedWait;

    OtherSendersCheck otherSenders;
    bool sentAnything = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareSysexSender)
};
