#pragma once

#include "app/MainWindow.h"
#include "ui/MessageBoxes.h"
#include "engine/ApplicationEngine.h"

/** Creates the port manager, the engine and the window in that order, guards quitting while an
    update runs, and releases them in reverse order when the message loop has ended. Asked for
    its help or version, or given arguments it does not take, it answers and ends at once.
*/
class HalvornFirmwareUpdaterApplication : public juce::JUCEApplication
{
public:
    HalvornFirmwareUpdaterApplication();

    /** Opens every message box through the given boxes instead of the operating system's. */
    explicit HalvornFirmwareUpdaterApplication (std::unique_ptr<MessageBoxes> boxes);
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

    /** One sentence on what the program does, for --help. */
    virtual juce::String getDescription();

    /** The engine, for tests that drive the program as its user would. */
    ApplicationEngine* getEngine() const { return engine.get(); }

private:
    std::unique_ptr<MessageBoxes> messageBoxes;

    // Released in reverse: the engine, then the window (whose component holds the engine's
    // last reference), then the port manager, which closes the ports.
    MidiManager::Ptr midiManager;
    MainWindow::Ptr mainWindow;
    ApplicationEngine::Ptr engine;
};
