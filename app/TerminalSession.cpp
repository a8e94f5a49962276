#include "app/TerminalSession.h"

#include "app/ApplicationTexts.h"
#include "app/PortListing.h"
#include "app/StandardStreams.h"
#include "device/BuiltInFirmware.h"
#include "engine/UpdateConfirmation.h"
#include "ui/MidiSystemTexts.h"
#include "midi/PrintableText.h"
#include "ui/UpdateTexts.h"

#include <iostream>

namespace
{
    int getNumSlices()
    {
        return (BuiltInFirmware::getImage().size() + ApplicationEngine::packetSize - 1) / ApplicationEngine::packetSize;
    }

    juce::String seconds (int ms)
    {
        return juce::String (ms / 1000) + " s";
    }

    /** The controller's wait to get ready and the whole image at its pace: about 2.5 minutes. */
    juce::String describeUpdateLength (double timeScale)
    {
        const auto lengthMs = FirmwareSysexSender::startDelayMs + getNumSlices() * (double) FirmwareUpdate::defaultPacketIntervalMs;
        return UpdateTexts::describeDuration (lengthMs * timeScale);
    }

    const juce::String controllerNames = "\"Tarvik Halvorn MIDI\" or \"Tarvik USB Audio Device MIDI\"";
}

TerminalSession::Console TerminalSession::Console::standard()
{
    Console console { std::cout, std::cerr, StandardStreams::isTerminal (stdout), StandardStreams::isTerminal (stdin),
                      [] { return StandardStreams::getTerminalColumns (stdout); } };

    if (console.inputIsTerminal && ! console.outputIsTerminal && ! StandardStreams::isTerminal (stderr))
        console.inputTerminal = StandardStreams::openInputTerminal();

    return console;
}

TerminalSession::TerminalSession (ApplicationEngine::Ptr engineToUse, MidiManager::Ptr managerToUse, Settings settingsToUse,
                                  Console consoleToUse, std::function<void (int)> onEndToCall)
    : engine (std::move (engineToUse)),
      manager (std::move (managerToUse)),
      settings (std::move (settingsToUse)),
      console (consoleToUse),
      onEnd (std::move (onEndToCall)),
      progress (console.outputIsTerminal, getNumSlices(), FirmwareUpdate::defaultPacketIntervalMs * engine->getTransferTimeScale(),
                settings.mode == CommandLine::Mode::recover, console.columns)
{
    engine->addListener (this);

    if (endWhenMidiSystemClosed())
        return;

    // Refused before the controller is looked for: nothing in this run could help.
    const auto updates = settings.mode == CommandLine::Mode::update || isRecovery();

    if (updates && ! engine->canCarryFirmwareSlices())
    {
        console.err << (isRecovery() ? "Not starting the emergency update. " : "Not updating. ")
                    << UpdateTexts::describeUnderWine() << std::endl;
        end (CommandLine::ExitCode::underWine);
        return;
    }

    // Sends nothing and asks nothing: the user learns at once that it has to wait.
    if (settings.mode != CommandLine::Mode::list && manager->isAnotherUpdateRunning())
    {
        refuseForAnotherUpdate();
        return;
    }

    switch (settings.mode)
    {
        case CommandLine::Mode::list:
            // Detection looks every 100 ms: a controller that is plugged in is found at once.
            startTimer (1000);
            break;

        case CommandLine::Mode::update:
            console.out << "Looking for the controller (up to " << seconds (findControllerMs) << ")..." << std::endl;
            startTimer (findControllerMs);
            break;

        case CommandLine::Mode::recover:
        {
            // Refused before the steps, which the user could not confirm.
            if (! settings.assumeYes && ! console.inputIsTerminal)
            {
                ask();
                return;
            }

            // The controller is asked only until it counts as silent, as in its recovery mode.
            engine->setEmergencyMode (true);

            auto instructions = UpdateTexts::getEmergencyInstructions();
            instructions.set (3, settings.assumeYes ? "3. Wait until FX1 is lit on the left deck: the update starts once the controller is found"
                                                    : "3. Press Enter here once FX1 is lit on the left deck");
            console.out << instructions.joinIntoString ("\n") << std::endl;

            if (settings.assumeYes)
            {
                step = Step::waitingForRecoveryMode;
                console.out << "Waiting for the controller in its recovery mode (up to " << seconds (recoveryModeWaitMs) << ")..." << std::endl;
                startTimer (recoveryModeWaitMs);
            }
            else
            {
                ask();
            }

            break;
        }

        case CommandLine::Mode::window:
            jassertfalse;
            break;
    }

    checkController();
}

TerminalSession::~TerminalSession()
{
    stopTimer();
}

//==============================================================================
bool TerminalSession::endWhenMidiSystemClosed()
{
    // No port can be listed then: waiting for the controller would only end as "not found".
    const auto midiSystem = manager->getSystemAvailability();

    if (midiSystem.isOpen)
        return false;

    if (settings.mode == CommandLine::Mode::list)
    {
        const auto listing = PortListing::read (*manager, {}, {});
        console.out << (settings.json ? listing.toJson() : listing.toText()) << std::flush;
    }

    console.err << MidiSystemTexts::describeClosed (midiSystem, settings.mode == CommandLine::Mode::list ? "" : "Nothing was sent.")
                << std::endl;
    end (CommandLine::ExitCode::midiSystemUnavailable);
    return true;
}

bool TerminalSession::endWhenUpToDate()
{
    // Judged by the version's bytes: another version may read as the same number.
    if (isRecovery() || settings.reinstall || ! engine->getFirmwareVersionBytes().isBuiltIn())
        return false;

    console.out << "The controller is up to date: it already runs the built-in firmware. Nothing was sent; add --reinstall "
                   "to write it again."
                << std::endl;
    end (CommandLine::ExitCode::success);
    return true;
}

void TerminalSession::checkController()
{
    const auto portFound = engine->getDevicePortName().isNotEmpty();

    if (step == Step::findingController && portFound)
    {
        step = Step::readingVersion;
        startTimer (versionWaitMs);
    }

    if (step == Step::readingVersion && engine->getFirmwareVersionBytes().known)
        controllerKnown();
    else if (step == Step::waitingForRecoveryMode && portFound)
        startUpdate();
}

void TerminalSession::timerCallback()
{
    stopTimer();

    switch (step)
    {
        case Step::findingController:
            if (settings.mode == CommandLine::Mode::list)
            {
                controllerKnown();
                return;
            }

            console.err << "Controller not found: no MIDI port " << controllerNames << " appeared within "
                        << seconds (findControllerMs) << ". Check that the controller is connected and powered on." << std::endl;
            end (CommandLine::ExitCode::notFound);
            return;

        case Step::readingVersion:
            controllerKnown();
            return;

        case Step::waitingForRecoveryMode:
            console.err << "Controller not found: no MIDI port " << controllerNames << " appeared within "
                        << seconds (recoveryModeWaitMs) << ". Start it in its recovery mode as above and try again." << std::endl;
            end (CommandLine::ExitCode::notFound);
            return;

        case Step::updating:
        case Step::asking:
        case Step::awaitingReturn:
        case Step::ended:
            return;
    }
}

juce::String TerminalSession::describeController() const
{
    return PrintableText::quote (engine->getDevicePortName()) + ", " + UpdateTexts::describeVersion (engine->getFirmwareVersion());
}

void TerminalSession::controllerKnown()
{
    stopTimer();

    if (settings.mode == CommandLine::Mode::list)
    {
        const auto listing = PortListing::read (*manager, engine->getDevicePortName(), engine->getFirmwareVersionBytes(),
                                                engine->isAnotherUpdateRunning());
        console.out << (settings.json ? listing.toJson() : listing.toText()) << std::flush;
        end (listing.controllerPort.isNotEmpty() ? CommandLine::ExitCode::success : CommandLine::ExitCode::notFound);
        return;
    }

    // Only a controller that said which firmware it runs is updated: one that is listed but
    // silent is busy or held by another program, and one in its recovery mode needs --recover.
    if (! engine->getFirmwareVersionBytes().known)
    {
        console.err << "Controller not found: its port " << PrintableText::quote (engine->getDevicePortName()) << " is listed, but it reported no version within "
                    << seconds (versionWaitMs) << ". Nothing was sent. Check that it is powered on and that no other program uses it, "
                    << "then try again. If it is in its recovery mode (FX1 lit on the left deck), run " << settings.command
                    << " --recover instead." << std::endl;
        end (CommandLine::ExitCode::notFound);
        return;
    }

    console.out << "Controller: " << describeController() << "\n"
                << "Built-in firmware: " << UpdateTexts::describeVersion (BuiltInFirmware::version) << std::endl;

    // Several controllers make any version read ambiguous: that comes before "up to date".
    if (refusesToStart() || endWhenUpToDate())
        return;

    if (settings.assumeYes)
        startUpdate();
    else
        ask();
}

void TerminalSession::ask()
{
    if (! console.inputIsTerminal)
    {
        console.err << "Not " << (isRecovery() ? "starting the emergency update" : "updating")
                    << ": there is no terminal to confirm on, and nothing was sent. Add --yes to "
                    << (isRecovery() ? "start it" : "update") << " without asking." << std::endl;
        end (CommandLine::ExitCode::refused);
        return;
    }

    step = Step::asking;

    // With the output redirected, the versions went where the user does not look: the question
    // is answered here, with them in sight.
    if (&questionStream() != &console.out && ! isRecovery())
        questionStream() << "Controller: " << describeController() << "\n"
                         << "Built-in firmware: " << UpdateTexts::describeVersion (BuiltInFirmware::version) << "\n";

    questionStream() << (isRecovery() ? "Press Enter once FX1 is lit on the left deck (Ctrl+C to cancel): "
                                 : "Update the controller to " + UpdateTexts::describeVersion (BuiltInFirmware::version)
                                       + "? It takes about " + describeUpdateLength (engine->getTransferTimeScale())
                                       + "; do not unplug it meanwhile. [y/N] ")
                << std::flush;

    answer = std::make_unique<TerminalAnswer> ([this] (const std::optional<juce::String>& line) { answered (line); });
}

std::ostream& TerminalSession::questionStream() const
{
    // With the output sent to a file, the question goes where the user still sees it: the
    // error, unless that goes to a file too.
    if (console.outputIsTerminal)
        return console.out;

    return console.inputTerminal != nullptr ? *console.inputTerminal : console.err;
}

void TerminalSession::tellWhereTheProgressGoes()
{
    // Otherwise the terminal stays silent for minutes after the answer, and seems to hang.
    if (! console.outputIsTerminal)
        questionStream() << "The progress goes to the redirected output, not to this terminal. Do not unplug the "
                            "controller until the program has ended."
                         << std::endl;
}

void TerminalSession::warn (const juce::String& text)
{
    console.err << text << std::endl;

    if (console.inputTerminal != nullptr)
        *console.inputTerminal << text << std::endl;
}

void TerminalSession::answered (const std::optional<juce::String>& line)
{
    if (step != Step::asking)
        return;

    if (! line.has_value())
        questionStream() << "\n";

    if (isRecovery() && line.has_value())
    {
        tellWhereTheProgressGoes();
        step = Step::waitingForRecoveryMode;
        console.out << "Waiting for the controller in its recovery mode (up to " << seconds (recoveryModeWaitMs) << ")..." << std::endl;
        startTimer (recoveryModeWaitMs);
        checkController();
        return;
    }

    const auto yes = line.has_value() && (line->trim().equalsIgnoreCase ("y") || line->trim().equalsIgnoreCase ("yes"));

    if (! yes || isRecovery())
    {
        console.out << "Nothing was sent." << std::endl;
        end (CommandLine::ExitCode::refused);
        return;
    }

    tellWhereTheProgressGoes();
    startUpdate();
}

bool TerminalSession::refusesToStart()
{
    const auto controllerPorts = engine->getControllerPorts();

    if (controllerPorts.size() > 1)
    {
        console.err << "More than one controller is connected: " << controllerPorts.size() << " ports "
                    << UpdateTexts::listNames (controllerPorts) << ". Unplug all but the one to update and run again. "
                    << "Nothing was sent." << std::endl;
        end (CommandLine::ExitCode::severalControllers);
        return true;
    }

    // Other programs connected to the port are looked for by the run, once it holds the update
    // lock: another copy of the updater left open lets go of the port only then, and must not be
    // taken for another program. Those that stay end the run before its first message.
    return false;
}

void TerminalSession::refuseForOtherSenders (const OtherSenders& senders)
{
    // Refused rather than waited for: a script cannot close them, and the user can.
    console.err << (senders.size() == 1 ? "Another program is" : "Other programs are") << " connected to the controller's port "
                << PrintableText::quote (engine->getDevicePortName()) << ". "
                << UpdateTexts::adviseOnOtherSenders (senders)
                << ". Then run again: what " << (senders.size() == 1 ? "it sends" : "they send")
                << " would reach the controller between the update's messages. "
                << "Nothing was sent." << std::endl;
    end (CommandLine::ExitCode::otherProgramsConnected);
}

void TerminalSession::startUpdate()
{
    stopTimer();

    // Looked at again as the update starts: a controller may have been plugged in while the user answered.
    if (refusesToStart())
        return;

    step = Step::updating;

    // Detection clears the mode when the port goes, as the controller is restarted by hand.
    if (isRecovery())
        engine->setEmergencyMode (true);

    if (engine->startUpdate())
        return;

    if (engine->getStartRefusal() == ApplicationEngine::severalControllers)
        refusesToStart();

    if (engine->getStartRefusal() == ApplicationEngine::notInRecoveryMode)
    {
        refuseNotInRecoveryMode();
        return;
    }

    if (engine->getStartRefusal() == ApplicationEngine::lockUnusable)
    {
        console.err << (isRecovery() ? "Not starting the emergency update. " : "Not updating. ")
                    << UpdateTexts::describeLockUnusable (engine->getUpdateLockProblem()) << std::endl;
        end (CommandLine::ExitCode::lockUnusable);
        return;
    }

    if (step != Step::ended)
    {
        if (engine->isAnotherUpdateRunning())
        {
            refuseForAnotherUpdate();
            return;
        }

        console.err << "Controller not found: its port " << controllerNames << " is gone. Nothing was sent." << std::endl;
        end (CommandLine::ExitCode::notFound);
    }
}

void TerminalSession::refuseNotInRecoveryMode()
{
    console.out << progress.endLine() << std::flush;
    console.err << "Not starting the emergency update: the controller reports "
                << UpdateTexts::describeVersion (engine->getFirmwareVersionBytes())
                << ", so its firmware runs and it is not in its recovery mode. Nothing was sent. Start it in its "
                   "recovery mode as above and run "
                << settings.command << " --recover again." << std::endl;
    end (CommandLine::ExitCode::refused);
}

void TerminalSession::updateRunOutcomeChanged (int outcome)
{
    if (step != Step::updating)
        return;

    switch (outcome)
    {
        case ApplicationEngine::controllerAnswered:
            refuseNotInRecoveryMode();
            return;

        case ApplicationEngine::notSilentInTime:
            console.out << progress.endLine() << std::flush;
            console.err << "Not starting the emergency update: the controller was not found silent, as in its recovery "
                           "mode, within " << seconds (ApplicationEngine::portWaitMs) << ". Nothing was sent. "
                        << "Start it in its recovery mode as above and run " << settings.command << " --recover again." << std::endl;
            end (CommandLine::ExitCode::notFound);
            return;

        case ApplicationEngine::portWaitExpired:
        case ApplicationEngine::portStayedBusy:
            controllerDidNotComeBack (outcome);
            return;

        case ApplicationEngine::severalStayed:
            console.out << progress.endLine() << std::flush;
            console.err << "A second controller stayed connected for " << seconds (ApplicationEngine::portWaitMs)
                        << "; no firmware was sent to either. Unplug all but the one to update and run again; if it "
                           "does not start normally, run " << settings.command << " --recover." << std::endl;
            end (CommandLine::ExitCode::severalControllers);
            return;

        default:
            return;
    }
}

void TerminalSession::refuseForAnotherUpdate()
{
    if (step == Step::asking)
        questionStream() << "\n";

    console.err << "Not " << (isRecovery() ? "starting the emergency update" : "updating") << ". "
                << UpdateTexts::anotherUpdateRunning << " Nothing was sent. " << UpdateTexts::waitForTheOtherUpdate << std::endl;
    end (CommandLine::ExitCode::anotherUpdateRuns);
}

void TerminalSession::anotherUpdateRunningChanged (bool isRunning)
{
    const auto beforeSending = step == Step::findingController || step == Step::readingVersion || step == Step::asking
                            || step == Step::waitingForRecoveryMode;

    if (isRunning && settings.mode != CommandLine::Mode::list && beforeSending)
        refuseForAnotherUpdate();
}

//==============================================================================
void TerminalSession::showProgress()
{
    console.out << progress.show (status, lastProgress) << std::flush;
}

void TerminalSession::updateStatusChanged (int newStatus)
{
    if (step != Step::updating)
        return;

    // Said once the update-mode command has gone, not while the run waits before it: a run
    // refused then has erased nothing.
    if (newStatus == ApplicationEngine::erasingFirmware && ! engine->hasSentAnything())
        return;

    status = newStatus;
    showProgress();

    if (newStatus == ApplicationEngine::updateComplete)
    {
        step = Step::awaitingReturn;
        console.out << UpdateTexts::describeRestart (isRecovery()) << "\n"
                    << "Waiting for the controller to come back and report its version (up to "
                    << UpdateTexts::describeWait (engine->getUpdateConfirmation().getWaitMs()) << ")..." << std::endl;
    }
}

void TerminalSession::updateProgressChanged (double newProgress)
{
    // Progress falls back to 0 only as a run ends: the status or the error that comes next tells it.
    if (step != Step::updating || newProgress < lastProgress)
        return;

    lastProgress = newProgress;
    showProgress();
}

void TerminalSession::updatePortWaitChanged (int portWait)
{
    if (step != Step::updating || portWait == shownPortWait)
        return;

    const auto isBounded = [] (int wait)
    {
        return wait == ApplicationEngine::deviceNotListed || wait == ApplicationEngine::deviceBusy || wait == ApplicationEngine::severalListed;
    };
    const auto waitGoesOn = isBounded (shownPortWait);
    shownPortWait = portWait;

    // The engine bounds the wait for the controller to appear, or for its port to be free, from
    // its beginning; the bound is told as the wait begins.
    const auto waitBegins = isBounded (portWait) && ! waitGoesOn;

    // Told once per change, on a line of its own: the progress goes on below it.
    if (const auto wait = UpdateTexts::describePortWait (portWait, isRecovery()); wait.isNotEmpty())
        console.out << progress.endLine() << wait << (waitBegins ? " (up to " + seconds (ApplicationEngine::portWaitMs) + ")..." : juce::String ("..."))
                    << std::endl;
}

void TerminalSession::controllerDidNotComeBack (int outcome)
{
    console.out << progress.endLine() << std::flush;
    const auto comeBackWaitMs = ApplicationEngine::portWaitMs;

    if (outcome == ApplicationEngine::portStayedBusy)
        console.err << "The controller's port stayed in use by another program for " << seconds (comeBackWaitMs)
                    << "; nothing more was sent. Close the programs that use the controller and run again; if the "
                       "controller does not start normally, run " << settings.command << " --recover." << std::endl;
    else if (isRecovery())
        console.err << "The controller in its recovery mode did not appear within " << seconds (comeBackWaitMs)
                    << ". Nothing was sent. Start it in its recovery mode again and run " << settings.command << " --recover." << std::endl;
    else
        console.err << "The controller did not come back within " << seconds (comeBackWaitMs)
                    << " after the command that starts its update; no firmware was sent. If it is in its recovery mode "
                       "(FX1 lit on the left deck), or does not start normally, run " << settings.command << " --recover." << std::endl;

    end (CommandLine::ExitCode::transferFailed);
}

void TerminalSession::updateOtherSendersChanged (const OtherSenders& senders)
{
    if (step != Step::updating || senders == shownOtherSenders)
        return;

    shownOtherSenders = senders;

    if (senders.isEmpty())
        return;

    // One connected before the run's first message: the run waits, which a script cannot end,
    // so it is refused as at the start, with nothing sent.
    if (shownPortWait == ApplicationEngine::otherSendersConnected && engine->cancelUpdate())
    {
        // The engine clears its record of them as the run ends: the names are the ones kept here.
        console.out << progress.endLine() << std::flush;
        refuseForOtherSenders (shownOtherSenders);
        return;
    }

    console.out << progress.endLine() << std::flush;
    console.err << (senders.size() == 1 ? "Another program" : "Other programs") << " connected to the controller's port during the update. "
                << UpdateTexts::adviseOnOtherSenders (senders)
                << ". The update goes on." << std::endl;
}

void TerminalSession::updateErrorOccurred (int errorCode)
{
    if (step != Step::updating)
        return;

    console.out << progress.endLine() << std::flush;

    if (errorCode == ApplicationEngine::offlineBeforeSending)
    {
        console.err << "Update Error: the controller's port " << PrintableText::quote (engine->getDevicePortName()) << " went away, or another program took it, "
                    << "before the update began. Nothing was sent: its firmware is as it was. Connect it, close other programs "
                    << "that use it, and run again." << std::endl;
        end (CommandLine::ExitCode::transferFailed);
        return;
    }
    console.err << "Update Error: Device Offline. Update has been aborted due to an error. Please try the update again. "
                   "If you continue to receive this error, contact Customer Support." << std::endl;
    end (CommandLine::ExitCode::transferFailed);
}

void TerminalSession::firmwareVersionChanged (double)
{
    checkController();
}

void TerminalSession::hardwareDetectedChanged (bool)
{
    checkController();
}

void TerminalSession::updateConfirmationChanged (int confirmation)
{
    if (step != Step::awaitingReturn)
        return;

    const auto version = engine->getUpdateConfirmation().getReturnedVersion();
    const auto repair = "Run the emergency update: " + settings.command + " --recover";

    switch (confirmation)
    {
        case ApplicationEngine::confirmed:
            console.out << "The controller now reports " << UpdateTexts::describeVersion (BuiltInFirmware::version) << "." << std::endl;
            end (CommandLine::ExitCode::success);
            return;

        case ApplicationEngine::returnedWithOtherVersion:
            console.err << "The controller came back, but reports " << UpdateTexts::describeVersion (version) << ", not "
                        << UpdateTexts::describeVersion (BuiltInFirmware::version)
                        << ": the firmware may not have been written whole. " << repair << std::endl;
            end (CommandLine::ExitCode::notConfirmed);
            return;

        case ApplicationEngine::severalReturned:
            console.err << "A controller answered, but more than one is connected now: the version may not be the updated one's. "
                        << "Unplug all but the updated controller and run " << settings.command << " --list to read its version."
                        << std::endl;
            end (CommandLine::ExitCode::notConfirmed);
            return;

        case ApplicationEngine::didNotReturn:
            console.err << "The controller did not come back with its new firmware: it may not have been written whole. "
                        << "If the CUE button on the right deck blinks, press it, then run " << settings.command
                        << " --list to read its version. Otherwise: " << repair << std::endl;
            end (CommandLine::ExitCode::notConfirmed);
            return;

        default:
            return;
    }
}

//==============================================================================
void TerminalSession::quitRequested()
{
    if (step == Step::ended)
        return;

    // The engine's own status: its first delivery may still be on its way.
    const auto engineStatus = engine->getUpdateStatus();
    const auto updateRuns = step == Step::updating
                         && (engineStatus == ApplicationEngine::erasingFirmware || engineStatus == ApplicationEngine::sendingFirmware);

    // A run that has sent nothing yet ends at once: the controller is as it was.
    if (updateRuns && engine->cancelUpdate())
    {
        console.out << progress.endLine() << std::flush;
        warn ("Update stopped before anything was sent: the Halvorn is as it was.");
        end (CommandLine::ExitCode::interrupted);
        return;
    }

    if (! updateRuns)
    {
        if (step == Step::asking)
        {
            // The question's line ends where the user sees it; the answer goes where a "no" goes.
            questionStream() << "\n" << std::flush;
            console.out << "Nothing was sent." << std::endl;
        }

        if (step == Step::awaitingReturn)
        {
            console.err << "Not waiting for the controller to come back: the update was not confirmed." << std::endl;
            end (CommandLine::ExitCode::notConfirmed);
            return;
        }

        end (CommandLine::ExitCode::interrupted);
        return;
    }

    const auto now = juce::Time::getMillisecondCounterHiRes();
    console.out << progress.endLine() << std::flush;

    if (firstQuitRequestMs > 0.0 && now - firstQuitRequestMs <= secondQuitWithinMs)
    {
        // As the box's Quit Anyway: nothing more goes to the controller.
        engine->stopSendingForQuit();
        warn ("Update stopped. The Halvorn is left without complete firmware: run " + settings.command + " --recover to repair it.");
        end (CommandLine::ExitCode::interrupted);
        return;
    }

    // Seen where the key was pressed, even with the error sent to a file: a user who sees
    // nothing presses again, and stops the update.
    firstQuitRequestMs = now;
    warn (juce::String (ApplicationTexts::quitGuardMessage) + "\nThe update goes on. Press Ctrl+C again within "
          + seconds (secondQuitWithinMs) + " to stop it anyway.");
}

void TerminalSession::end (int exitCode)
{
    if (step == Step::ended)
        return;

    step = Step::ended;
    stopTimer();
    console.out << progress.endLine() << std::flush;
    onEnd (exitCode);
}
