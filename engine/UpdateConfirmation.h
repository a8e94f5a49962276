#pragma once

#include "device/Clock.h"
#include "engine/ApplicationEngine.h"

#include <functional>

/** Tells whether a completed update took: nothing in the controller's protocol acknowledges the
    image, and a controller whose image arrived broken does not start it. So once the last
    slice has gone, this watches for the controller to restart (its port vanishes) and then to
    report its version, for a bounded time.

    Only a version read after a restart that followed the last slice counts: a reply from before
    the restart comes from whatever ran before the image. The engine feeds it the run's events;
    the port's vanishing comes from the MIDI manager; a timer reads the version that detection
    publishes and ends the wait. Writes State::confirmation and triggers the engine's
    confirmation notifier on every change. Everything runs on the message thread.
*/
class UpdateConfirmation : public juce::Timer,
                           private MidiManager::Listener
{
public:
    /** How many controller ports the system lists now. */
    using PortCounter = std::function<int()>;

    /** The wait is measured on the given clock, which must outlive this. A version read while
        the counter finds more than one controller may be another controller's, and confirms
        nothing. The controller's restart is given its time multiplied by timeScale: 1 but for
        an emulated controller on a shortened clock (the demo's).
    */
    UpdateConfirmation (MidiManager::Ptr midiManager, ApplicationEngine::Updater& updater, ApplicationEngine::State& state,
                        Clock& clock, PortCounter countControllerPorts, double timeScale = 1.0);
    ~UpdateConfirmation() override;

    /** A run has started towards this port: nothing awaited until it completes. */
    void runStarted (const juce::String& portName, bool isEmergencyUpdate);

    /** A slice has gone: a restart seen before now was not the one that follows the image. */
    void sliceSent();

    /** The run has completed: the wait for the controller's return begins. */
    void runCompleted();

    /** The run failed or was reset: nothing is awaited. */
    void runEnded();

    /** Told of every outcome (a Confirmation value), a late confirmation included. */
    std::function<void (int confirmation)> onJudged;

    /** The version the controller reported on its return; unknown while none. */
    FirmwareVersion getReturnedVersion() const { return returnedVersion; }

    /** How long the current or last wait was given, from the completion on. */
    int getWaitMs() const { return waitMs; }

    /** Checks the version and the deadline. */
    void timerCallback() override;

    /** After a normal update the controller restarts by itself: a USB device comes back in one
        to two seconds, and its port is listed and asked within 150 ms after that, so about
        2.5 s with the controller's own start; the emulated controller is confirmed 0.85 s
        after the completion (1.1 s after the last slice). Twenty seconds is eight times the
        slowest of these.
    */
    static constexpr int returnWaitMs = 20000;

    /** After an emergency update the user first closes the completion box and presses the
        blinking CUE button, as the box says: two minutes for that and the restart.
    */
    static constexpr int emergencyReturnWaitMs = 120000;

    /** However often the controller drops off and comes back (a bad cable or hub), the wait
        ends this long after the completion at the latest: its own time and one restart's more.
    */
    int getLongestWaitMs() const { return waitMs + normalReturnWaitMs; }

    /** The wait after a normal update on a clock shortened by timeScale, in whole seconds, as
        the user is told it: never under five seconds, which is still ten times what the
        emulated controller needs to come back on the shortest clock, since the port manager's
        and detection's looks keep their own pace. The wait after an emergency update is the
        user's time, and is not shortened.
    */
    static int scaleReturnWait (double timeScale);

    static constexpr int leastReturnWaitMs = 5000;

    /** How often the version is looked at while the controller is awaited. */
    static constexpr int checkIntervalMs = 100;

private:
    void midiMessageReceived (MidiInputPort*, const juce::MidiMessage&) override {}
    void midiInputDeviceDisconnected (juce::StringArray deviceNames) override { portsVanished (deviceNames); }
    void midiOutputDeviceDisconnected (juce::StringArray deviceNames) override { portsVanished (deviceNames); }

    // Either of its ports will do: the manager reports only ports that it holds open, and the
    // output may be closed at that moment (a normal update closes it while the controller
    // prepares; after a run, detection opens it again only on its next poll).
    void portsVanished (const juce::StringArray& deviceNames);

    void setConfirmation (int newConfirmation);
    void watchLate();

    MidiManager::Ptr midiManager;
    ApplicationEngine::Updater& updater;
    ApplicationEngine::State& state;
    Clock& clock;
    const PortCounter countControllerPorts;
    const int normalReturnWaitMs;

    juce::String portName;
    bool emergencyUpdate = false;
    bool restartSeen = false;

    // Once a second controller was listed, no version read names the updated one for sure.
    bool severalSeen = false;

    // Judged unconfirmed: a later return of the same controller with the built-in version is
    // still news, and nothing else is.
    bool watchingLate = false;
    juce::uint32 numVersionsReadAtJudgement = 0;
    double latestDeadlineMs = 0.0;
    juce::uint32 numVersionsReadAtRestart = 0;
    int waitMs = returnWaitMs;
    double deadlineMs = 0.0;
    FirmwareVersion returnedVersion;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateConfirmation)
};
