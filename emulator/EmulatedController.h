#pragma once

#include "emulator/FirmwareLoader.h"
#include "emulator/VirtualMidiSystem.h"
#include "midi/ControllerPortNames.h"

/** A Halvorn controller on a VirtualMidiSystem, as strict as the hardware: it lists its ports
    while powered, answers identity requests with its version, goes into its loader on the
    exact update-mode command, takes a firmware image there only if it is well-formed and
    paced, and restarts with the new version. Faults can be injected at any moment.

    It is created powered off. Every call may come from any thread; its timed transitions run
    on a thread of its own, so they need no message loop.
*/
class EmulatedController
{
public:
    enum class State
    {
        poweredOff,
        running,           // its firmware runs: answers identity requests
        enteringLoader,    // ports gone after the update-mode command
        loader,            // ports listed, no identity answers, takes an image
        awaitingCueButton, // recovery image taken: waits for the blinking CUE to be pressed
        restarting         // ports gone after a taken image
    };

    /** Bytes 12, 13 and 14 of the identity reply: 1.03 is 01 00 03. */
    struct Version
    {
        juce::uint8 major = 1;
        juce::uint8 minorFirstDigit = 0;
        juce::uint8 minorSecondDigit = 3;

        bool operator== (const Version& other) const;
    };

    struct Options
    {
        /** One input and one output under each name, listed in this order. */
        juce::StringArray portNames { productPortName };

        /** The sequencer client that owns the ports on Linux, named after the USB product string
            (port names there are the kernel's, such as "Tarvik Halvorn MIDI 1" for the product
            "Tarvik Halvorn"). Only a system with the Linux naming rule looks at it.
        */
        juce::String clientName;

        Version version;
        Version nextVersion { 1, 0, 5 };

        double replyDelayMs = 2.0;
        double loaderEntryMs = 1000.0; // ports away after the update-mode command
        double restartMs = 1000.0;     // ports away after a taken image

        /** When set, timed transitions wait for runPendingTransitionNow(). */
        bool manualTransitions = false;

        FirmwareLoader::Settings loader;
    };

    EmulatedController (std::shared_ptr<VirtualMidiSystem> system, Options options);
    explicit EmulatedController (std::shared_ptr<VirtualMidiSystem> system);
    ~EmulatedController();

    //==============================================================================
    /** Connects a powered-off controller: it starts its firmware, or its loader when the
        firmware was erased by an update that never completed.
    */
    void plugIn();

    /** Pulls the cable: ports vanish, a pending transition and a partial image are lost. */
    void unplug();

    /** Powered on holding LOAD A + LOAD B + FWD: in its loader at once, ports listed. */
    void powerOnInRecoveryMode();

    /** Restarts a controller that waits after a recovery update; ignored otherwise. */
    void pressCueButton();

    /** Runs a pending timed transition at once, on the calling thread; false if none. */
    bool runPendingTransitionNow();

    //==============================================================================
    // Faults.

    void setVersion (Version newVersion);

    /** Sends these bytes instead of its identity reply (another device ID, another length). */
    void setIdentityReplyOverride (const juce::Array<juce::uint8>& reply);
    void clearIdentityReplyOverride();

    /** The next image loses bytes on the way into the loader, as when the controller stops
        reading for a while in the middle of a transfer: lostByteCount bytes from byte
        lossOffset of the image on, about 14 slices from slice 117. The loader then refuses the
        image, and the controller stays in its loader. Spent once those bytes are lost.
    */
    void setDropsBytesDuringNextUpdate (bool shouldDrop);
    bool dropsBytesDuringNextUpdate() const;

    static constexpr int lossOffset = 117 * 256;
    static constexpr int lostByteCount = 14 * 256;

    /** When false it stays silent on identity requests. */
    void setAnswersIdentityRequests (bool shouldAnswer);

    /** Opening any of its ports fails until set back. */
    void setOpenRefused (bool shouldRefuse);

    /** The computer's MIDI system refuses every write to its ports (the writes fail) until set back. */
    void setSendRefused (bool shouldRefuse);

    /** Clock, notes, controller changes and a foreign SysEx on all its inputs to the program,
        one message per interval, from a thread of its own.
    */
    void startUnrelatedTraffic (double intervalMs = 1.0);
    void stopUnrelatedTraffic();

    //==============================================================================
    // What a test reads.

    State getState() const;
    Version getVersion() const;
    bool isWaitingForCueButton() const { return getState() == State::awaitingCueButton; }

    /** False from the update-mode command (which erases it) or a refused image until an image is taken. */
    bool isFirmwareIntact() const;

    /** Everything the program sent to its outputs through a live connection, oldest first. */
    std::vector<VirtualMidiSystem::ReceivedMessage> getReceived() const;
    std::vector<VirtualMidiSystem::ReceivedMessage> getReceived (const juce::String& portName) const;

    /** The last complete message its loader checked, and what it decided. */
    juce::Array<juce::uint8> getLastImage() const;
    std::optional<ImageVerdict> getLastVerdict() const;

    int getNumIdentityReplies() const;

    /** How many connections the program holds open on its ports now. */
    int getNumOpenConnections() const;

    /** The identity reply it sends for this version. */
    static juce::Array<juce::uint8> createIdentityReply (Version version);

    struct Core;

private:
    std::shared_ptr<Core> core;

    JUCE_DECLARE_NON_COPYABLE (EmulatedController)
};
