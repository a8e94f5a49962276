#pragma once

#include "device/Clock.h"
#include "device/FirmwareSysexSender.h"
#include "device/FirmwareUpdate.h"
#include "device/FirmwareVersion.h"
#include "engine/KeepAwake.h"
#include "midi/MidiManager.h"

#include <atomic>
#include <optional>

class UpdateConfirmation;
class UpdateRun;

/** Stands between the user interface and the controller: owns device detection and the update
    run, keeps everything the interface shows in one record, and tells its listeners about
    changes on the message thread.
*/
class ApplicationEngine : public juce::ReferenceCountedObject,
                          public FirmwareSysexSender::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<ApplicationEngine>;

    enum UpdateStatus
    {
        idle = 0,
        erasingFirmware = 1,
        sendingFirmware = 2,
        updateComplete = 3
    };

    enum ErrorCode
    {
        deviceOffline = 0,       // the port went, or the system refused a message, once something had gone
        offlineBeforeSending = 1 // the run ended before anything was sent: the controller is as it was
    };

    /** What the program knows of the firmware once an update has reported complete. No message
        acknowledges the image: the only sign that it arrived whole is the controller coming
        back and reporting the built-in version.
    */
    enum Confirmation
    {
        notAwaited = 0,           // no completed update waits to be confirmed
        awaitingReturn = 1,       // complete; watching for the controller's return
        confirmed = 2,            // it came back reporting the built-in version
        returnedWithOtherVersion = 3,
        didNotReturn = 4,         // not back in time, or back only as its loader
        severalReturned = 5       // a version came, but more than one controller is listed: it may be another's
    };

    /** What a run waits for before its first slice, when the controller's port cannot be
        opened: the user can often end the wait.
    */
    enum PortWait
    {
        notWaiting = 0,
        deviceNotListed = 1,      // not back yet, or not yet powered on
        deviceBusy = 2,           // listed, but it cannot be opened: another program holds it
        otherSendersConnected = 3, // other programs are connected to send to it (State::otherSenders)
        checkingRecoveryMode = 4,  // an emergency run: the controller must stay silent before the image goes
        severalListed = 5          // a second controller port of the name is listed: no slice goes to either
    };

    /** Why the last startUpdate started nothing. */
    enum StartRefusal
    {
        notRefused = 0,
        noController = 1,
        severalControllers = 2, // more than one controller port is listed: which one would be updated is not known
        notInRecoveryMode = 3,  // an emergency update, but the controller answered with its version: its firmware runs
        lockUnusable = 4        // the computer's update lock cannot be had at all (getUpdateLockProblem says why)
    };

    /** How the last run ended: one value for each way out, set once as the run lets go of all
        it held. The front ends show it; none decides it again.
    */
    enum RunOutcome
    {
        runGoesOn = 0,               // no run has ended since the last one started (or none ran)
        runConfirmed = 1,            // the controller came back reporting the built-in version
        runReturnedWithOtherVersion = 2,
        runDidNotReturn = 3,
        runSeveralReturned = 4,
        failedBeforeSending = 5,     // the port went or was taken before the first message: the controller is as it was
        failedAfterSending = 6,      // the port went, or the system refused a message, once something had gone
        cancelled = 7,               // ended by the user before anything was sent
        stoppedForQuit = 8,          // the program ends: whatever was sent stays as it is
        controllerAnswered = 9,      // an emergency run whose controller answered with its version, so not in its recovery mode: nothing was sent
        portWaitExpired = 10,        // the port stayed away for portWaitMs before the first slice
        notSilentInTime = 11,        // an emergency run whose listed controller was not found silent within portWaitMs: nothing was sent
        portStayedBusy = 12,         // the port was listed but held by another program when portWaitMs ended, before the first slice
        severalStayed = 13           // a second controller port of the name was still listed when portWaitMs ended: no slice went
    };

    /** The record that the interface shows. Every field but the version lives on the
        message thread; firmwareVersion, firmwareVersionBytes and numVersionsRead are written by
        the MIDI input thread too, the bytes first.
    */
    struct State
    {
        double progress = 0.0;
        int updateStatus = idle;
        juce::Array<int> pendingErrors;
        std::atomic<double> firmwareVersion { 0.0 };
        std::atomic<FirmwareVersion> firmwareVersionBytes { FirmwareVersion() };
        std::atomic<juce::uint32> numVersionsRead { 0 }; // counts the replies accepted, after their bytes
        juce::String devicePortName;
        bool emergencyMode = false;
        bool hardwareDetected = false;
        int confirmation = notAwaited;
        int portWait = notWaiting;
        int runOutcome = runGoesOn;
        MidiSystem::Availability midiSystem;

        // Another copy of the program runs an update: this one sends nothing.
        bool anotherUpdateRunning = false;

        /** The other programs connected to send to the controller's port at the run's last
            look, before its first message and during the transfer; empty between runs.
        */
        OtherSenders otherSenders;
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void updateStatusChanged (int newStatus) = 0;
        virtual void updateProgressChanged (double newProgress) = 0;
        virtual void updateErrorOccurred (int errorCode) = 0;
        virtual void firmwareVersionChanged (double newVersion) = 0;
        virtual void hardwareDetectedChanged (bool isDetected) = 0;

        /** After an update completes: awaitingReturn, then one of the outcomes. */
        virtual void updateConfirmationChanged (int /*confirmation*/) {}

        /** With every status: a PortWait value, notWaiting once the run goes on. */
        virtual void updatePortWaitChanged (int /*portWait*/) {}

        /** With every status: the other programs connected to send to the controller's port. */
        virtual void updateOtherSendersChanged (const OtherSenders& /*senders*/) {}

        /** With the status, when it differs from the last delivered: a RunOutcome value,
            runGoesOn once a new run starts.
        */
        virtual void updateRunOutcomeChanged (int /*outcome*/) {}

        /** When the computer's MIDI services could not be opened, and when they can be again:
            while they are closed, "not detected" says nothing about the controller.
        */
        virtual void midiSystemAvailabilityChanged (const MidiSystem::Availability& /*availability*/) {}

        /** Another copy of the program has started or ended an update: while it runs, this
            copy sends nothing, neither identity requests nor an update.
        */
        virtual void anotherUpdateRunningChanged (bool /*isRunning*/) {}
    };

    /** The listener list and the notifiers. Each delivery reads the record when it runs, so
        any number of triggers before it produce one call with the latest values.
    */
    struct Updater : public juce::AsyncUpdater
    {
        explicit Updater (State& stateToRead);

        /** Progress, then status, port wait, other senders and a new outcome, then every queued error. */
        void handleAsyncUpdate() override;

        void postError (int errorCode);

        /** Delivers the version only when it differs from the last one delivered (at first
            0.0, which the interface shows before any version is known).
        */
        struct FirmwareVersionUpdater : public juce::AsyncUpdater
        {
            explicit FirmwareVersionUpdater (Updater& o) : owner (o) {}
            void handleAsyncUpdate() override;
            Updater& owner;
            double lastDelivered = 0.0;
        };

        /** Delivers presence the first time and then only when it differs from the last value
            delivered: the first delivery is what gives the interface its LED.
        */
        struct HardwareDetectedUpdater : public juce::AsyncUpdater
        {
            explicit HardwareDetectedUpdater (Updater& o) : owner (o) {}
            void handleAsyncUpdate() override;
            Updater& owner;
            std::optional<bool> lastDelivered;
        };

        /** Delivers the confirmation; triggered only when it changes, so every delivery is news. */
        struct ConfirmationUpdater : public juce::AsyncUpdater
        {
            explicit ConfirmationUpdater (Updater& o) : owner (o) {}
            void handleAsyncUpdate() override;
            Updater& owner;
        };

        /** Delivers the news of another copy's update when it differs from the last delivered. */
        struct AnotherUpdateUpdater : public juce::AsyncUpdater
        {
            explicit AnotherUpdateUpdater (Updater& o) : owner (o) {}
            void handleAsyncUpdate() override;
            Updater& owner;
            bool lastDelivered = false;
        };

        /** Delivers the MIDI system's availability when it differs from the last one delivered
            (at first: open, which needs no word).
        */
        struct MidiSystemUpdater : public juce::AsyncUpdater
        {
            explicit MidiSystemUpdater (Updater& o) : owner (o) {}
            void handleAsyncUpdate() override;
            Updater& owner;
            MidiSystem::Availability lastDelivered;
        };

        juce::ListenerList<ApplicationEngine::Listener> listeners;
        State& state;
        int lastDeliveredOutcome = runGoesOn;
        FirmwareVersionUpdater firmwareVersionUpdater { *this };
        HardwareDetectedUpdater hardwareDetectedUpdater { *this };
        ConfirmationUpdater confirmationUpdater { *this };
        AnotherUpdateUpdater anotherUpdateUpdater { *this };
        MidiSystemUpdater midiSystemUpdater { *this };
    };

    struct DetectDeviceInfo;

    /** Sends at the controller's own pace multiplied by the transfer's time scale: 1 but for an
        emulated controller on a shortened clock (the demo's); the wait for the controller's
        restart after a normal update is shortened alike. That wait is measured on the given
        clock, which must outlive the engine.
    */
    explicit ApplicationEngine (MidiManager::Ptr midiManager, double transferTimeScale = 1.0,
                                Clock& returnWaitClock = Clock::getSystemClock());
    ~ApplicationEngine() override;

    /** The factor on the controller's own pace that this engine sends at and waits by: 1 but
        for the demo's shortened clock. The times the user is told follow it.
    */
    double getTransferTimeScale() const { return transferTimeScale; }

    /** Adds the listener and soon delivers the current progress and status to it. */
    void addListener (Listener* listener);

    /** Starts a firmware update to the controller that detection found; false when none is
        known, when the computer's MIDI system cannot carry the firmware's slices, when another copy
        of the program runs an update (isAnotherUpdateRunning), or when more than one controller
        is listed (getStartRefusal says which).
    */
    bool startUpdate();

    /** Whether another copy of the program ran an update when last looked at: detection looks
        at every tick, and an update before it starts.
    */
    bool isAnotherUpdateRunning() const;


    /** The controller is listed but has left detection's identity requests unanswered for
        silentAfterMs: its firmware does not run. After a failed update, that is its loader,
        which waits for an image.
    */
    bool isControllerSilent() const;

    /** A StartRefusal value: why the last startUpdate returned false. */
    int getStartRefusal() const { return startRefusal; }

    /** Why the computer's update lock could not be had, after a lockUnusable refusal. */
    juce::String getUpdateLockProblem() const { return lockProblem; }

    /** A RunOutcome value: how the last run ended; runGoesOn while it goes on. */
    int getRunOutcome() const { return state.runOutcome; }

    /** Whether the running or last run sent anything to the controller. */
    bool hasSentAnything() const;

    /** How long a run waits, before its first slice, for the controller's port to be listed
        and free, and an emergency run for the controller to be silent, as in its recovery mode
        (a controller whose firmware runs answers within detection's silence, a second): the
        bound holds from the wait's beginning and nothing restarts it.
    */
    static constexpr int portWaitMs = 60000;

    /** The run's bound on that wait, which a test may drive. */
    juce::Timer& getPortWaitLimit() { return portWaitLimit; }

    /** Ends a run that has sent nothing yet (it waits for other programs to go, or for the
        controller): true when it ended; false, and the run goes on, once anything was sent.
    */
    bool cancelUpdate();

    /** Every listed port of the controller, by name, in the system's order. */
    juce::StringArray getControllerPorts() const;


    /** Whether the computer's MIDI system passes the firmware's slices on as they are. Where it
        does not (the Windows program under Wine), the controller would receive each slice as a
        message of its own and be left without firmware: no update starts, normal or emergency.
    */
    bool canCarryFirmwareSlices() const;

    /** The next update is an emergency one; detection sends no identity request meanwhile. */
    void setEmergencyMode (bool shouldBeOn);

    int getUpdateStatus() const;

    /** What detection last found: the version the controller reported (0.0: none yet), and the
        controller's port (empty: not listed).
    */
    double getFirmwareVersion() const;

    /** The bytes of the version that detection last read, by which versions are compared:
        the number above is only for showing. Unknown while none was read.
    */
    FirmwareVersion getFirmwareVersionBytes() const;
    juce::String getDevicePortName() const;

    /** Whether detection could open the computer's MIDI services at its last look. */
    MidiSystem::Availability getMidiSystemAvailability() const;

    /** The size of the slices that an update cuts the image into. */
    static constexpr int packetSize = 256;

    /** A Confirmation value: what is known of the last completed update's result. */
    int getConfirmation() const;

    /** The watch for the controller's return after an update: its wait and the version the
        controller came back with.
    */
    UpdateConfirmation& getUpdateConfirmation() { return *confirmation; }

    /** The program is about to end: nothing more goes to the controller, not even from a tick
        that the message loop still holds before it reaches its end, and the computer may sleep
        again.
    */
    void stopSendingForQuit();

    void firmwareSendProgress (FirmwareSysexSender* sender, double progress) override;
    void firmwareSendStatus (FirmwareSysexSender* sender, juce::String status) override;

private:
    void resetUpdate();
    void createFirmwareUpdates();
    void createSenders();
    void startSending();
    void checkRecoveryMode();
    void portWaitExpiredNow();
    void confirmationJudged (int confirmation);

    /** The one way a run ends: it lets go of all it held, and the outcome is recorded and told. */
    void endRun (int outcome);

    /** Each of a run's timed checks owns its timer. */
    struct RunTimer : public juce::Timer
    {
        explicit RunTimer (std::function<void()> onTick) : tick (std::move (onTick)) {}
        void timerCallback() override { tick(); }
        const std::function<void()> tick;
    };

    MidiManager::Ptr midiManager;
    const double transferTimeScale;
    juce::ReferenceCountedArray<FirmwareUpdate> firmwareUpdates;
    juce::ReferenceCountedArray<FirmwareSysexSender> senders;
    State state;
    std::unique_ptr<DetectDeviceInfo> detectDeviceInfo;
    Updater updater { state };
    std::unique_ptr<UpdateConfirmation> confirmation;
    int startRefusal = notRefused;
    juce::String lockProblem;
    std::unique_ptr<UpdateRun> run;
    bool sentAnything = false;
    bool sliceSent = false;
    double runStartedMs = 0.0;

    // Looks for the controller's silence while an emergency run checks its recovery mode.
    RunTimer recoveryModeCheck { [this] { checkRecoveryMode(); } };

    // Ends a run whose port stayed away or busy before its first slice, or whose controller
    // was listed but never silent before an emergency update.
    RunTimer portWaitLimit { [this] { portWaitExpiredNow(); } };

    // Held from the start of a run to its end, however it ends; never while idle.
    const std::unique_ptr<KeepAwake> keepAwake = KeepAwake::createNative();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ApplicationEngine)
};
