#pragma once

#include "engine/ApplicationEngine.h"

/** Finds the controller among the MIDI ports, asks it for its identity and reads its firmware
    version from the reply.

    Polls every 100 ms until a reply arrives; starts over when the controller's output port
    vanishes (unless an update is erasing it, when it is expected to go).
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

    /** The last controller port the system lists, or an empty string. */
    juce::String findDevicePort() const;

    static bool isControllerPortName (const juce::String& name);
    static bool isIdentityReply (const juce::uint8* data, int size);

    /** The version carried by an identity reply: major.minor-digit minor-digit. */
    static double readFirmwareVersion (const juce::uint8* reply);

    static constexpr int detectionIntervalMs = 100;
    static constexpr int identityReplyLength = 37;
    static const juce::uint8 identityRequest[6];
    static const juce::uint8 identityReplyPrefix[11];

    MidiManager::Ptr midiManager;
    Updater& updater;
    State& state;
};
