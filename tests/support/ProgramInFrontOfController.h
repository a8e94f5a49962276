#pragma once

#include "app/HalvornFirmwareUpdaterApplication.h"
#include "emulator/VirtualMidiSystem.h"

/** The whole program, with its window and its boxes, in front of the emulated controller's
    virtual MIDI system, its transfer on the given time scale.
*/
struct ProgramInFrontOfController : public HalvornFirmwareUpdaterApplication
{
    ProgramInFrontOfController (std::shared_ptr<VirtualMidiSystem> s, std::unique_ptr<MessageBoxes> boxesToUse, double scale)
        : HalvornFirmwareUpdaterApplication (std::move (boxesToUse)), system (std::move (s)), timeScale (scale)
    {
    }

    std::shared_ptr<MidiSystem> createMidiSystem() override { return system; }
    double getTransferTimeScale() override { return timeScale; }

    ApplicationEngine& getEngine() { return *HalvornFirmwareUpdaterApplication::getEngine(); }

    std::shared_ptr<VirtualMidiSystem> system;
    const double timeScale;
};
