#pragma once

#include "app/CommandLine.h"
#include "app/MainWindow.h"
#include "app/OutputQueue.h"
#include "app/QuitSignals.h"
#include "app/TerminalSession.h"
#include "engine/ApplicationEngine.h"
#include "ui/MessageBoxes.h"

/** Creates the port manager, the engine and the window in that order, guards quitting while an
    update runs, and releases them in reverse order when the message loop has ended. Asked for
    its help or version, or given arguments it does not take, it answers and ends at once.

    With --list, --update or --recover it runs in the terminal instead of its window, and needs
    no display.

    Ctrl+C, SIGTERM and SIGHUP ask it to quit as the window's close button does: through the
    guard.
*/
class HalvornFirmwareUpdaterApplication : public juce::JUCEApplication
{
public:
    /** The program: the operating system's message boxes, and the arguments it was started with. */
    HalvornFirmwareUpdaterApplication();

    /** Opens every message box through the given boxes instead of the operating system's, and
        takes the given arguments. The framework's arguments are not read: they are the
        process's, which in a test binary are the test runner's (on Windows the framework reads
        the process's own command line, not main's).
    */
    explicit HalvornFirmwareUpdaterApplication (std::unique_ptr<MessageBoxes> boxes,
                                                juce::StringArray arguments = {});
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

    /** Multiplies every wait and interval of the transfer: 1, the controller's own pace, unless
        the MIDI system holds an emulated controller on a shortened clock.
    */
    virtual double getTransferTimeScale() { return 1.0; }

    /** One sentence on what the program does, for --help. */
    virtual juce::String getDescription();

    /** The engine, for tests that drive the program as its user would. */
    ApplicationEngine* getEngine() const { return engine.get(); }

    /** True once initialise has started a run from the terminal (--list, --update, --recover):
        no window opens then.
    */
    bool runsInTerminal() const { return terminalSession != nullptr; }

private:
    void startTerminalSession (const CommandLine::Options& options, const CommandLine::Program& program);
    void endTerminalSession (const CommandLine::Options& options, const CommandLine::Program& program, int exitCode);

    std::unique_ptr<MessageBoxes> messageBoxes;
    std::unique_ptr<QuitSignals> quitSignals;

    // While the guard asks; a signal may bring another request then.
    bool isAskingToQuit = false;
    const juce::StringArray arguments;

    // In the terminal, the standard output and error go through it. Released last, so that
    // what the others write as they go is written too.
    std::unique_ptr<OutputQueue> outputQueue;

    // Released in reverse: the engine, then the window or the terminal session (either holds
    // the engine's last reference), then the port manager, which closes the ports.
    MidiManager::Ptr midiManager;
    MainWindow::Ptr mainWindow;
    std::unique_ptr<TerminalSession> terminalSession;
    ApplicationEngine::Ptr engine;
};
