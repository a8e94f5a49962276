#include "app/HalvornFirmwareUpdaterApplication.h"
#include "app/ProgramEntry.h"
#include "emulator/EmulatedController.h"
#include "emulator/EmulatedControllerWindow.h"

/** The updater in front of an emulated controller on a virtual MIDI system, for trying it
    without the hardware. A second window stands in for the hands on the controller.
*/
class DemoApplication : public HalvornFirmwareUpdaterApplication
{
public:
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

        controllerWindow = std::make_unique<EmulatedControllerWindow> (*controller);
        controllerWindow->addToDesktop();
        controllerWindow->setVisible (true);
    }

protected:
    juce::String getDescription() override
    {
        return "The Halvorn Firmware Updater in front of an emulated controller, for trying it without the hardware.";
    }

    std::shared_ptr<MidiSystem> createMidiSystem() override
    {
        controller = std::make_unique<EmulatedController> (system);
        controller->plugIn();
        return system;
    }

private:
    const std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
    std::unique_ptr<EmulatedController> controller;

    // Goes before the controller that it drives.
    std::unique_ptr<EmulatedControllerWindow> controllerWindow;
};

HALVORN_START_APPLICATION (DemoApplication)
