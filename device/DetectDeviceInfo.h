#pragma once

#include "engine/ApplicationEngine.h"

/** Finds the controller among the MIDI ports, asks it for its identity and reads its firmware
    version from the reply.

    Polls every 100 ms until a reply arrives; starts over when the controller's output port
    vanishes. Where a port serves one program at a time (Windows), it lets go of the
    controller's ports once it has the version, so that another copy of the program can read
    it and update the controller, and goes on watching the list for the port to vanish.

    While an update runs it is paused: it sends nothing, so that the controller's input
    receives the firmware stream and nothing else, and a port loss in that time is only
    remembered and acted on when the update ends.
*/
struct ApplicationEngine::DetectDeviceInfo : public juce::Timer,
                                             public MidiManager::Listener
{
    DetectDeviceInfo (MidiManager::Ptr midiManager, Updater& updater, State& state);
    ~DetectDeviceInfo() override;

    /** The detection tick. */
    void timerCallback() override;

    /** Called on the MIDI input thread. */
    void midiMessageReceived (MidiInputPort* source, const juce::MidiMessage& message) override;

    void midiOutputDeviceDisconnected (juce::StringArray deviceNames) override;

    /** An update starts: stop polling and ignore replies until it ends. */
    void pauseForUpdate();

    /** The update has ended, complete or failed: poll again, so that presence and version are
        current. A loss of the controller's port during the update is handled now.
    */
    void resumeAfterUpdate();

    /** The last controller port the system lists, or an empty string. */
    juce::String findDevicePort() const;

    /** Every controller port the system lists, in its order: two controllers of one name show
        the same name twice.
    */
    juce::StringArray findControllerPorts() const;

    /** A listed port of the controller, under the system's naming rule. */
    bool isControllerPort (const juce::MidiDeviceInfo& device) const;

    /** A port of the controller that may no longer be listed. */
    bool isControllerPortName (const juce::String& name) const;

    /** Listed, asked silentAfterRequests times since it was found, and no reply taken. */
    bool isControllerSilent() const;

    static bool isIdentityReply (const juce::uint8* data, int size);

    /** The version carried by an identity reply: major.minor-digit minor-digit. */
    static double readFirmwareVersion (const juce::uint8* reply);

    static constexpr int detectionIntervalMs = 100;
    static constexpr int identityReplyLength = 37;

    // A controller whose firmware runs answers within milliseconds: ten requests unanswered,
    // a second, is silence.
    static constexpr int silentAfterRequests = 10;
    static const juce::uint8 identityRequest[6];
    static const juce::uint8 identityReplyPrefix[11];

    MidiManager::Ptr midiManager;
    Updater& updater;
    State& state;

private:
    void restartPolling();
    void restartAfterPortLoss();

    /** With the version read, on a system whose ports serve one program: closes the ports,
        and starts over when the port found is no longer the one listed.
    */
    void watchWithoutHoldingThePorts (const juce::String& portFoundBefore);

    const bool letsGoOfThePortsOnceRead = midiManager->portsServeOneProgram();

    // A reply is taken only while the current poll has found the controller and asked it. The
    // reply arrives on the MIDI input thread while the message thread may end or restart the
    // poll, so both sides decide under this lock: a reply meant for a poll that is over can
    // neither stop a fresh poll's timer nor write a version next to "not detected".
    juce::CriticalSection pollLock;
    bool awaitingReply = false;

    // Identity requests sent to the port found, since it was found; message thread only.
    int numUnansweredRequests = 0;

    bool pausedForUpdate = false;
    bool portLostDuringUpdate = false;

    // Kept when a tick no longer finds the port: its loss may be reported after that tick.
    juce::String lastFoundPortName;
};
