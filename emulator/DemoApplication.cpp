#include "app/HalvornFirmwareUpdaterApplication.h"
#include "emulator/EmulatedController.h"

/** The updater in front of an emulated controller on a virtual MIDI system, for trying it
    without the hardware.
*/
class DemoApplication : public HalvornFirmwareUpdaterApplication
{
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
};

START_JUCE_APPLICATION (DemoApplication)
