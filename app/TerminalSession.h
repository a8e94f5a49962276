#pragma once

#include "app/CommandLine.h"
#include "app/TerminalAnswer.h"
#include "app/TerminalProgress.h"
#include "engine/ApplicationEngine.h"

#include <functional>
#include <memory>
#include <ostream>

/** The program run from a terminal: --list, --update or --recover. It drives the same engine as
    the window, as the engine's listener, and tells in text what the window shows: the ports,
    the versions, the status words, the progress, the outcome, and the quit guard's warning.
    It opens no window and needs no display.

    It holds the engine's last reference at the end, as the window's component does: the engine
    has no way to remove a listener.
*/
class TerminalSession : public ApplicationEngine::Listener,
                        private juce::Timer
{
public:
    /** Where the session writes, and what it writes to. */
    struct Console
    {
        std::ostream& out;
        std::ostream& err;
        bool outputIsTerminal = false; // progress rewrites one line
        bool inputIsTerminal = false;  // the user can be asked
        std::function<int()> columns {}; // the output terminal's width, 0 when not known

        /** The terminal that the answers are typed on, when the output and the error both go
            elsewhere (a file, say): the question and the warnings are written there too.
        */
        std::shared_ptr<std::ostream> inputTerminal {};

        /** The process's standard streams, as they are connected. */
        static Console standard();
    };

    struct Settings
    {
        CommandLine::Mode mode = CommandLine::Mode::list;
        bool json = false;
        bool assumeYes = false;

        /** How the user starts the program, for the commands the session suggests. */
        juce::String command;

        /** --update writes the firmware even to a controller that already reports it. */
        bool reinstall = false;
    };

    /** Starts at once; calls onEnd with the exit code once, on the message thread. */
    TerminalSession (ApplicationEngine::Ptr engine, MidiManager::Ptr manager, Settings settings,
                     Console console, std::function<void (int exitCode)> onEnd);
    ~TerminalSession() override;

    /** Ctrl+C, TERM or HUP. During an update the first only warns, as the window's box does,
        and the transfer goes on; another within a few seconds stops sending and ends, as the
        box's Quit Anyway does. At any other moment the session ends at once.
    */
    void quitRequested();

    // How long the session waits, at most.
    static constexpr int findControllerMs = 10000;   // for --update: the controller's port
    static constexpr int recoveryModeWaitMs = 60000; // for --recover: the port, once the user is ready
    static constexpr int versionWaitMs = 3000;       // the identity reply, once the port is there
    static constexpr int secondQuitWithinMs = 3000;

    //==============================================================================
    void updateStatusChanged (int newStatus) override;
    void updateProgressChanged (double newProgress) override;
    void updateErrorOccurred (int errorCode) override;
    void firmwareVersionChanged (double newVersion) override;
    void hardwareDetectedChanged (bool isDetected) override;
    void updateConfirmationChanged (int confirmation) override;
    void updatePortWaitChanged (int portWait) override;
    void updateOtherSendersChanged (const OtherSenders& senders) override;

    /** The current wait is over: ends the session as its step says. */
    void timerCallback() override;

    /** Before --update or --recover sends anything: refuses at once. */
    void anotherUpdateRunningChanged (bool isRunning) override;

    /** A run that ended before its first slice, or whose port never became free, ends the session. */
    void updateRunOutcomeChanged (int outcome) override;

private:
    enum class Step
    {
        findingController,
        readingVersion,
        asking,
        waitingForRecoveryMode,
        updating,
        awaitingReturn,
        ended
    };

    bool endWhenMidiSystemClosed();
    bool endWhenUpToDate();
    void checkController();
    void controllerKnown();
    void ask();
    std::ostream& questionStream() const;
    void tellWhereTheProgressGoes();
    void warn (const juce::String& text);
    void answered (const std::optional<juce::String>& answer);
    void startUpdate();
    void refuseForAnotherUpdate();
    void refuseNotInRecoveryMode();
    bool refusesToStart();
    void refuseForOtherSenders (const OtherSenders& senders);
    void showProgress();
    void controllerDidNotComeBack (int outcome);
    void end (int exitCode);

    bool isRecovery() const { return settings.mode == CommandLine::Mode::recover; }
    juce::String describeController() const;

    const ApplicationEngine::Ptr engine;
    const MidiManager::Ptr manager;
    const Settings settings;
    const Console console;
    const std::function<void (int)> onEnd;

    Step step = Step::findingController;
    TerminalProgress progress;
    std::unique_ptr<TerminalAnswer> answer;
    int status = ApplicationEngine::idle;
    double lastProgress = 0.0;
    double firstQuitRequestMs = 0.0;
    int shownPortWait = ApplicationEngine::notWaiting;
    OtherSenders shownOtherSenders;

    JUCE_DECLARE_NON_COPYABLE (TerminalSession)
};
