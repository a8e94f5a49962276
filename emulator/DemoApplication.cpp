#include "app/HalvornFirmwareUpdaterApplication.h"
#include "app/ProgramEntry.h"
#include "emulator/DemoMessageBoxes.h"
#include "emulator/EmulatedController.h"
#include "emulator/EmulatedControllerWindow.h"

namespace
{
    /** The demo's own settings, for the tests: from the environment, so that the program's
        options stay the program's.

        HALVORN_DEMO_TIME_SCALE     a factor for every wait and interval of the transfer and the
                                    controller (0.02: a whole update in about 3 s), and for the
                                    times the updater tells of them
        HALVORN_DEMO_NO_CONTROLLER  1: no controller is plugged in
        HALVORN_DEMO_UNPLUG_AFTER   the controller's cable is pulled once it has received this
                                    many slices of the image
        HALVORN_DEMO_VERSION        the version the controller reports until it is updated, such
                                    as 1.05 (1.03 unless set)
        HALVORN_DEMO_NEXT_VERSION   the version the controller reports after an update, such as
                                    1.04 (1.05 unless set)
        HALVORN_DEMO_MIDI_CLOSED    the computer's MIDI system cannot be opened, for this reason
        HALVORN_DEMO_DROP_BYTES     1: the controller loses bytes of the next image on their way
                                    into its loader, as the controller window's tick does
        HALVORN_DEMO_REPORT         a file that receives, as the demo ends, what the controller
                                    received and what it made of it
    */
    struct DemoSettings
    {
        static juce::String read (const char* name)
        {
            return juce::SystemStats::getEnvironmentVariable (name, {});
        }

        double timeScale = read ("HALVORN_DEMO_TIME_SCALE").isEmpty() ? 1.0 : read ("HALVORN_DEMO_TIME_SCALE").getDoubleValue();
        bool controllerPlugged = read ("HALVORN_DEMO_NO_CONTROLLER") != "1";
        int unplugAfterSlices = read ("HALVORN_DEMO_UNPLUG_AFTER").isEmpty() ? -1 : read ("HALVORN_DEMO_UNPLUG_AFTER").getIntValue();
        juce::File report = read ("HALVORN_DEMO_REPORT").isEmpty() ? juce::File() : juce::File (read ("HALVORN_DEMO_REPORT"));
        juce::String version = read ("HALVORN_DEMO_VERSION");
        juce::String nextVersion = read ("HALVORN_DEMO_NEXT_VERSION");
        juce::String midiClosedReason = read ("HALVORN_DEMO_MIDI_CLOSED");
        bool dropsBytes = read ("HALVORN_DEMO_DROP_BYTES") == "1";

        /** "1.04" as the bytes of an identity reply: 01 00 04. */
        static EmulatedController::Version toVersion (const juce::String& text)
        {
            const auto minor = text.fromFirstOccurrenceOf (".", false, false);
            return { (juce::uint8) text.getIntValue(), (juce::uint8) minor.substring (0, 1).getIntValue(),
                     (juce::uint8) minor.substring (1, 2).getIntValue() };
        }
    };

    bool isFirmwareSlice (const juce::MidiMessage& message)
    {
        // The identity request has 6 bytes and the update-mode command 16; the last slice 89.
        return message.getRawDataSize() > 64;
    }

    int countSlices (const EmulatedController& controller)
    {
        int slices = 0;

        for (const auto& r : controller.getReceived())
            if (isFirmwareSlice (r.message))
                ++slices;

        return slices;
    }

    /** The hands on the controller while the updater runs in the terminal, where the
        controller has no window: they start it in its recovery mode for --recover, press the
        blinking CUE button when it waits for it, and pull the cable when told to.
    */
    class ControllerHands : private juce::Timer
    {
    public:
        ControllerHands (EmulatedController& c, const DemoSettings& s, bool startInRecoveryMode)
            : controller (c), settings (s), recoveryPending (startInRecoveryMode && s.controllerPlugged)
        {
            startTimer (20);
        }

    private:
        void timerCallback() override
        {
            elapsedMs += getTimerInterval();

            if (recoveryPending && elapsedMs >= 500)
            {
                recoveryPending = false;
                controller.powerOnInRecoveryMode();
            }

            if (settings.unplugAfterSlices >= 0 && ! unplugged && countSlices (controller) >= settings.unplugAfterSlices)
            {
                unplugged = true;
                controller.unplug();
            }

            if (controller.isWaitingForCueButton())
                controller.pressCueButton();
        }

        EmulatedController& controller;
        const DemoSettings& settings;
        bool recoveryPending, unplugged = false;
        int elapsedMs = 0;
    };
}

/** The updater in front of an emulated controller on a virtual MIDI system, for trying it
    without the hardware. A second window stands in for the hands on the controller; from the
    terminal (--list, --update, --recover) there is no window, and the controller is handled
    as the instructions say.
*/
class DemoApplication : public HalvornFirmwareUpdaterApplication
{
public:
    DemoApplication()
        : HalvornFirmwareUpdaterApplication (std::make_unique<DemoMessageBoxes>(), getCommandLineParameterArray())
    {
    }

    const juce::String getApplicationName() override
    {
        return "Halvorn Firmware Updater Demo";
    }

    void initialise (const juce::String& commandLine) override
    {
        HalvornFirmwareUpdaterApplication::initialise (commandLine);

        // Asked for help or the version, or given a faulty argument, the updater has answered
        // and created nothing.
        if (controller == nullptr)
            return;

        if (runsInTerminal())
        {
            hands = std::make_unique<ControllerHands> (*controller, settings, startsInRecoveryMode());
            return;
        }

        controllerWindow = std::make_unique<EmulatedControllerWindow> (*controller);
        controllerWindow->addToDesktop();
        controllerWindow->setVisible (true);
    }

    void shutdown() override
    {
        HalvornFirmwareUpdaterApplication::shutdown();

        if (controller != nullptr && settings.report != juce::File())
            settings.report.replaceWithText (describeWhatTheControllerReceived());
    }

protected:
    juce::String getDescription() override
    {
        return "The Halvorn Firmware Updater in front of an emulated controller, for trying it without the hardware.";
    }

    std::shared_ptr<MidiSystem> createMidiSystem() override
    {
        EmulatedController::Options options;
        options.replyDelayMs *= settings.timeScale;
        options.loader.minSliceSpacingMs *= settings.timeScale;

        // Gone for at least two of the port manager's looks, whatever the scale.
        const auto leastAbsenceMs = 2.0 * MidiManager::presencePollIntervalMs;
        options.loaderEntryMs = juce::jmax (options.loaderEntryMs * settings.timeScale, leastAbsenceMs);
        options.restartMs = juce::jmax (options.restartMs * settings.timeScale, leastAbsenceMs);

        if (settings.version.isNotEmpty())
            options.version = DemoSettings::toVersion (settings.version);

        if (settings.nextVersion.isNotEmpty())
            options.nextVersion = DemoSettings::toVersion (settings.nextVersion);

        controller = std::make_unique<EmulatedController> (system, options);
        controller->setDropsBytesDuringNextUpdate (settings.dropsBytes);

        if (settings.controllerPlugged && ! startsInRecoveryMode())
            controller->plugIn();

        if (settings.midiClosedReason.isNotEmpty())
            system->setAvailability ({ false, settings.midiClosedReason, "See \"man halvorn-firmware-updater\"." });

        return system;
    }

    double getTransferTimeScale() override
    {
        return settings.timeScale;
    }

private:
    bool startsInRecoveryMode() const
    {
        return CommandLine::parse (getCommandLineParameterArray()).mode == CommandLine::Mode::recover;
    }

    juce::String describeWhatTheControllerReceived() const
    {
        int commands = 0;

        for (const auto& r : controller->getReceived())
            if (r.message.getRawDataSize() == 16)
                ++commands;

        const auto verdict = controller->getLastVerdict();
        const auto version = controller->getVersion();

        return "update-mode commands: " + juce::String (commands) + "\n"
             + "slices: " + juce::String (countSlices (*controller)) + "\n"
             + "image: " + (! verdict.has_value() ? juce::String ("none") : verdict->isAccepted() ? juce::String ("accepted") : "refused, " + verdict->reason) + "\n"
             + "firmware: " + juce::String (version.major) + "." + juce::String (version.minorFirstDigit) + juce::String (version.minorSecondDigit) + "\n";
    }

    const DemoSettings settings;
    const std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
    std::unique_ptr<EmulatedController> controller;

    // Go before the controller that they drive.
    std::unique_ptr<EmulatedControllerWindow> controllerWindow;
    std::unique_ptr<ControllerHands> hands;
};

HALVORN_START_APPLICATION (DemoApplication)
