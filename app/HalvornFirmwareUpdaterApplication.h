#pragma once

#include "app/MessageBoxes.h"
#include "engine/ApplicationEngine.h"

/** Creates the port manager, the engine and the window in that order, guards quitting while an
    update runs, and releases them in reverse order when the message loop has ended.
*/
class HalvornFirmwareUpdaterApplication : public juce::JUCEApplication
{
public:
    HalvornFirmwareUpdaterApplication();
    ~HalvornFirmwareUpdaterApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;
    void suspended() override {}
    void resumed() override {}

protected:
    /** The MIDI services that the program talks to; the platform's own unless replaced. */
    virtual std::shared_ptr<MidiSystem> createMidiSystem();

    // Reached by tests that drive the program as its user would.
    std::unique_ptr<MessageBoxes> messageBoxes;

    MidiManager::Ptr midiManager;
    ApplicationEngine::Ptr engine;
};
