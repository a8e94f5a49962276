#include "app/HalvornFirmwareUpdaterApplication.h"
#include "emulator/EmulatedController.h"
#include "emulator/EmulatedControllerWindow.h"

/** The updater in front of an emulated controller on a virtual MIDI system, for trying it
    without the hardware. A second window stands in for the hands on the controller.
*/
class DemoApplication : public HalvornFirmwareUpdaterApplication
{
public:
    void initialise (const juce::String& commandLine) override
    {
        HalvornFirmwareUpdaterApplication::initialise (commandLine);

        controllerWindow = std::make_unique<EmulatedControllerWindow> (*controller);
        controllerWindow->addToDesktop();
        controllerWindow->setVisible (true);
    }

protected:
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

START_JUCE_APPLICATION (DemoApplication)
