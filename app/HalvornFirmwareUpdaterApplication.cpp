#include "app/HalvornFirmwareUpdaterApplication.h"

#include "app/ApplicationTexts.h"
#include "app/CommandLine.h"
#include "app/ParentConsole.h"
#include "app/QuitGuard.h"

#include <iostream>

HalvornFirmwareUpdaterApplication::HalvornFirmwareUpdaterApplication()
    : HalvornFirmwareUpdaterApplication (std::make_unique<OnScreenMessageBoxes>(), getCommandLineParameterArray())
{
}

HalvornFirmwareUpdaterApplication::HalvornFirmwareUpdaterApplication (std::unique_ptr<MessageBoxes> boxes,
                                                                      juce::StringArray argumentsToUse)
    : messageBoxes (std::move (boxes)), arguments (std::move (argumentsToUse))
{
}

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

juce::String HalvornFirmwareUpdaterApplication::getDescription()
{
    return "Updates the firmware of a Tarvik Halvorn USB MIDI DJ controller.";
}

void HalvornFirmwareUpdaterApplication::initialise (const juce::String&)
{
    const auto options = CommandLine::parse (arguments);
    const CommandLine::Program program { getApplicationName(),
                                         getApplicationVersion(),
                                         juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName(),
                                         getDescription() };

    // Help, version and faulty arguments end the program before anything is created, so no
    // window opens and no display is needed.
    ParentConsole::attach();

    if (const auto exitCode = CommandLine::answerWithoutRunning (options, program, std::cout, std::cerr))
    {
        setApplicationReturnValue (*exitCode);
        quit();
        return;
    }

    if (options.mode != CommandLine::Mode::window)
    {
        startTerminalSession (options, program);
        return;
    }

    // The window needs a display: with no display to show it on, say so instead of failing
    // as the window is made.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
    {
        std::cerr << program.executable << ": there is no display to show the window on. "
                  << "Start it from a desktop session." << std::endl;
        setApplicationReturnValue (CommandLine::ExitCode::failure);
        quit();
        return;
    }

    // Asked to end by a signal, the program answers as it does to its close button.
    quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });

    midiManager = new MidiManager (createMidiSystem());
    midiManager->setTrace (CommandLine::openMidiTrace (options.midiLogPath));
    engine = new ApplicationEngine (midiManager, getTransferTimeScale());

    // From here on the window holds the component's only reference.
    const MainWindowComponent::Ptr component = new MainWindowComponent (engine, *messageBoxes);
    mainWindow = new MainWindow (component);
}

void HalvornFirmwareUpdaterApplication::startTerminalSession (const CommandLine::Options& options,
                                                              const CommandLine::Program& program)
{
    // Nothing here may reach the desktop, a window or a look-and-feel: each would need a display.
    // A terminal or pipe that takes no text must not hold up the transfer's pace.
    outputQueue = std::make_unique<OutputQueue> (std::cout, std::cerr);
    quitSignals = std::make_unique<QuitSignals> ([this] { systemRequestedQuit(); });

    midiManager = new MidiManager (createMidiSystem());
    midiManager->setTrace (CommandLine::openMidiTrace (options.midiLogPath));
    engine = new ApplicationEngine (midiManager, getTransferTimeScale());

    const TerminalSession::Settings settings { options.mode, options.json, options.assumeYes,
                                               CommandLine::asCommand (program.executable), options.reinstall };

    terminalSession = std::make_unique<TerminalSession> (engine, midiManager, settings, TerminalSession::Console::standard(),
                                                         [this, options, program] (int exitCode)
                                                         {
                                                             endTerminalSession (options, program, exitCode);
                                                         });
}

void HalvornFirmwareUpdaterApplication::endTerminalSession (const CommandLine::Options& options,
                                                            const CommandLine::Program& program, int exitCode)
{
    // The listing is what the user asked for: one that did not reach the output is a failure.
    // The progress of an update is not: its exit code tells what the controller got.
    if (const auto error = outputQueue->finish(); error != 0 && options.mode == CommandLine::Mode::list)
    {
        std::cerr << CommandLine::describeWriteFailure (program.executable, error) << std::endl;
        exitCode = CommandLine::ExitCode::failure;
    }

    setApplicationReturnValue (exitCode);
    quit();
}

void HalvornFirmwareUpdaterApplication::systemRequestedQuit()
{
    if (terminalSession != nullptr)
    {
        terminalSession->quitRequested();
        return;
    }

    // The open question, or the result that took its place, answers this request too.
    if (isAskingToQuit)
        return;

    // A run that still waits before its first message (for other programs to let go of the
    // controller, or for its port) has sent nothing: it ends with the program, unasked.
    if (engine != nullptr && engine->cancelUpdate())
    {
        quitNow();
        return;
    }

    isAskingToQuit = true;

    confirmQuit (engine != nullptr ? engine->getUpdateStatus() : ApplicationEngine::idle, *messageBoxes,
                 [this] (MessageBoxes::Answer answer)
                 {
                     switch (answer)
                     {
                         case MessageBoxes::Answer::ok:
                             quitNow();
                             return;

                         case MessageBoxes::Answer::cancel:
                             isAskingToQuit = false;
                             return;

                         // The update ended while the question was open, and the box that says
                         // how replaced it: the user reads it, answers it, and the program ends.
                         case MessageBoxes::Answer::replaced:
                             messageBoxes->callWhenNoBoxIsOpen ([this] { quitNow(); });
                             return;
                     }
                 });
}

void HalvornFirmwareUpdaterApplication::quitNow()
{
    // The quit message may queue behind a packet tick: the transfer ends here, not there.
    if (engine != nullptr)
        engine->stopSendingForQuit();

    quit();
}
