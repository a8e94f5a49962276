#include "app/HalvornFirmwareUpdaterApplication.h"

#include "app/ApplicationTexts.h"
#include "app/QuitGuard.h"

HalvornFirmwareUpdaterApplication::HalvornFirmwareUpdaterApplication()
    : messageBoxes (std::make_unique<NativeMessageBoxes>())
{
}

// The members go in reverse order: the engine before the port manager, which closes the ports.
HalvornFirmwareUpdaterApplication::~HalvornFirmwareUpdaterApplication() = default;

const juce::String HalvornFirmwareUpdaterApplication::getApplicationName()
{
    return ApplicationTexts::applicationName;
}

const juce::String HalvornFirmwareUpdaterApplication::getApplicationVersion()
{
    return ApplicationTexts::applicationVersion;
}

std::shared_ptr<MidiSystem> HalvornFirmwareUpdaterApplication::createMidiSystem()
{
    return MidiSystem::createNative();
}

void HalvornFirmwareUpdaterApplication::initialise (const juce::String&)
{
    // Every alert is the operating system's own box.
    juce::LookAndFeel::getDefaultLookAndFeel().setUsingNativeAlertWindows (true);

    midiManager = new MidiManager (createMidiSystem());
    engine = new ApplicationEngine (midiManager);
}

void HalvornFirmwareUpdaterApplication::systemRequestedQuit()
{
    if (! confirmQuit (engine != nullptr ? engine->getUpdateStatus() : ApplicationEngine::idle, *messageBoxes))
        return;

    // The quit message may queue behind a packet tick: the transfer ends here, not there.
    if (engine != nullptr)
        engine->stopSendingForQuit();

    quit();
}
