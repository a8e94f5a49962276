#include "ui/MainWindowComponent.h"

#include "device/BuiltInFirmware.h"
#include "device/UpdateAvailability.h"
#include "engine/UpdateConfirmation.h"
#include "ui/MidiSystemTexts.h"
#include "ui/UpdateTexts.h"

#include <BinaryData.h>

#include <optional>

namespace
{
    const juce::String emergencyInstructions = UpdateTexts::getEmergencyInstructions().joinIntoString ("\n");

    // The same steps from the warning box, which is not the one that asks.
    const juce::String emergencyAdvice = UpdateTexts::getEmergencyAdvice().joinIntoString ("\n");

    const juce::String versionPrefix ("Halvorn Control: ");
    const juce::String statusPrefix ("Status: ");

    const juce::String errorAdvice ("Update Error: the controller went away during the update. Press Update Firmware to send it the firmware again.");
    const juce::String nothingSentAdvice ("Update Error: the controller's port went away or was taken before the update began. "
                                          "Nothing was sent; connect it, close other programs that use it and try again.");

    juce::Image loadPicture (const char* data, int size)
    {
        return juce::ImageCache::getFromMemory (data, size);
    }

    /** A top-left aligned label, in the label's default font unless a height is given. */
    std::unique_ptr<juce::Label> createLabel (const juce::String& text, std::optional<float> fontHeight, juce::Colour colour, int width, int height)
    {
        auto label = std::make_unique<juce::Label>();
        label->setText (text, juce::dontSendNotification);

        if (fontHeight.has_value())
            label->setFont (juce::Font (*fontHeight));

        label->setColour (juce::Label::textColourId, colour);
        label->setSize (width, height);
        label->setJustificationType (juce::Justification::topLeft);
        return label;
    }
}

MainWindowComponent::MainWindowComponent (ApplicationEngine::Ptr engineToUse, MessageBoxes& boxes)
    : engine (std::move (engineToUse))
    , messageBoxes (boxes)
{
    const auto background = loadPicture (BinaryData::Halvorn_DriverUpdateUtility_Background_png,
                                         BinaryData::Halvorn_DriverUpdateUtility_Background_pngSize);
    backgroundImage = std::make_unique<juce::ImageComponent>();
    backgroundImage->setImage (background);
    backgroundImage->setBounds (background.getBounds());

    // Decoration: the texts a user needs are the labels'.
    backgroundImage->setAccessible (false);
    addAndMakeVisible (*backgroundImage);

    const auto normalFace = loadPicture (BinaryData::Halvorn_DriverUpdateUtility_Button_Normal_png,
                                         BinaryData::Halvorn_DriverUpdateUtility_Button_Normal_pngSize);
    const auto overFace = loadPicture (BinaryData::Halvorn_DriverUpdateUtility_Button_Hover_png,
                                       BinaryData::Halvorn_DriverUpdateUtility_Button_Hover_pngSize);
    const auto downFace = loadPicture (BinaryData::Halvorn_DriverUpdateUtility_Button_Press_png,
                                       BinaryData::Halvorn_DriverUpdateUtility_Button_Press_pngSize);

    // The caption exists only in the pictures; the title lets a screen reader say it. A zero
    // alpha threshold makes the transparent corners clickable too.
    updateButton = std::make_unique<juce::ImageButton>();
    updateButton->setTitle ("Update Firmware");
    describeButton();
    updateButton->setImages (true, false, true,
                             normalFace, 1.0f, juce::Colours::transparentWhite,
                             overFace, 1.0f, juce::Colours::transparentWhite,
                             downFace, 1.0f, juce::Colours::transparentWhite,
                             0.0f);

    // Sized by the first hardware notification; until then it takes no pixels.
    hardwareLed = std::make_unique<juce::ImageComponent>();
    hardwareLed->setTopLeftPosition (20, 370);
    hardwareLed->setTitle ("Controller");
    addAndMakeVisible (*hardwareLed);

    // Transparent, so the trough printed on the background shows through.
    progressBar = std::make_unique<ChangeDrivenProgressBar>();
    progressBar->setSize (460, 26);
    progressBar->setColour (juce::ProgressBar::backgroundColourId, juce::Colours::transparentBlack);
    progressBar->setColour (juce::ProgressBar::foregroundColourId, juce::Colours::blue);
    progressBar->setTopLeftPosition (20, 257);
    progressBar->setTitle ("Update progress");
    progressBar->setDescription ("How much of the firmware has been sent to the controller");
    addAndMakeVisible (*progressBar);

    updateButton->addListener (this);
    addAndMakeVisible (*updateButton);

    // Two lines wide as the bar: room for what the controller reported after an update.
    statusLabel = createLabel ({}, std::nullopt, juce::Colours::black, 460, 40);
    statusLabel->setDescription ("Status of the controller and of the update");

    currentVersionCaption = createLabel ("Current Version: ", 16.0f, juce::Colours::grey, 300, 25);
    addAndMakeVisible (*currentVersionCaption);

    updateVersionCaption = createLabel ("Update Version: ", 16.0f, juce::Colours::grey, 300, 25);
    addAndMakeVisible (*updateVersionCaption);

    updateVersionLabel = createLabel (versionPrefix + "1.05", 20.0f, juce::Colours::black, 300, 25);
    updateVersionLabel->setDescription ("Update Version: the firmware this updater writes");
    addAndMakeVisible (*updateVersionLabel);

    currentVersionLabel = createLabel (versionPrefix, 20.0f, juce::Colours::black, 300, 25);
    currentVersionLabel->setDescription ("Current Version: the firmware the controller reports");
    addAndMakeVisible (*currentVersionLabel);

    productCaption = createLabel ("Product: ", 16.0f, juce::Colours::grey, 75, 25);
    productCaption->setTopLeftPosition (18, 150);
    addAndMakeVisible (*productCaption);

    emergencyLabel = createLabel ("Emergency Update", 14.0f, juce::Colours::black, 100, 15);
    addChildComponent (*emergencyLabel);

    productNameLabel = createLabel ("Tarvik Halvorn", 20.0f, juce::Colours::black, 300, 25);
    productNameLabel->setTopLeftPosition (productCaption->getPosition() + juce::Point<int> (60, -2));
    addAndMakeVisible (*productNameLabel);

    updateButton->setTopLeftPosition (328, 343);
    statusLabel->setTopLeftPosition (18, 295);
    currentVersionCaption->setTopLeftPosition (18, 200);
    updateVersionCaption->setTopLeftPosition (250, 200);
    updateVersionLabel->setTopLeftPosition (updateVersionCaption->getPosition() + juce::Point<int> (0, 20));
    currentVersionLabel->setTopLeftPosition (currentVersionCaption->getPosition() + juce::Point<int> (0, 20));
    addAndMakeVisible (*statusLabel);

    announcer = [] (const juce::String& text)
    {
        juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
    };

    // Holds the focus at first, so that Tab has a place to move on from.
    setWantsKeyboardFocus (true);
    setTitle ("Halvorn Firmware Updater");
    setDescription ("Press e to switch the emergency update on or off.");

    // Shown only while a run waits, before its first message, for other programs to go.
    cancelButton = std::make_unique<juce::TextButton> ("Cancel");
    cancelButton->setBounds (238, 346, 80, 24);
    cancelButton->addListener (this);
    addChildComponent (*cancelButton);

    setLookAndFeel (&customLook);
    engine->addListener (this);
    backgroundImage->toBack();
    addKeyListener (this);
    setSize (background.getWidth(), background.getHeight());
}

MainWindowComponent::~MainWindowComponent()
{
    setLookAndFeel (nullptr);
}

void MainWindowComponent::resized()
{
    emergencyLabel->setTopLeftPosition (getWidth() - emergencyLabel->getWidth(),
                                        getHeight() - emergencyLabel->getHeight());
}

//==============================================================================
void MainWindowComponent::updateStatusChanged (int newStatus)
{
    updateStatus = newStatus;

    if (newStatus == ApplicationEngine::updateComplete)
    {
        messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Firmware Update Complete",
                                          loadersUpdate ? UpdateTexts::describeLoadersRestart() : UpdateTexts::describeRestart (emergencyMode),
                                          "OK");
        progressBar->setProgress (1.0);
        lastRunFailed = false;

        // Emergency mode ends with its update: the next e switches it on again, visibly. The
        // engine keeps its flag, so that no identity request goes to the controller before it
        // restarts.
        emergencyMode = false;
    }

    if (! (keepsErrorAdvice && newStatus == ApplicationEngine::idle))
        keepsErrorAdvice = false;

    refresh();
}

void MainWindowComponent::updateConfirmationChanged (int newConfirmation)
{
    const auto wasUnconfirmed = confirmation == ApplicationEngine::returnedWithOtherVersion || confirmation == ApplicationEngine::didNotReturn;
    confirmation = newConfirmation;
    const auto& watch = engine->getUpdateConfirmation();

    // The controller was late (its CUE button pressed after the wait, say), and the engine
    // knows it for the one updated: the news replaces the warning.
    if (wasUnconfirmed && confirmation == ApplicationEngine::confirmed)
    {
        messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Firmware Update Complete",
                                          "Your Halvorn now reports " + UpdateTexts::describeVersion (BuiltInFirmware::version) + ": the firmware was written whole.",
                                          "OK");
    }
    else if (confirmation == ApplicationEngine::severalReturned)
    {
        messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Firmware Not Confirmed",
                                          "More than one Halvorn is connected now, so the version that came back may not be "
                                          "the updated one's. Unplug all but the updated Halvorn and start this program again "
                                          "to read its version.",
                                          "OK");
    }
    else if (confirmation == ApplicationEngine::returnedWithOtherVersion || confirmation == ApplicationEngine::didNotReturn)
    {
        const auto builtIn = UpdateTexts::describeVersion (BuiltInFirmware::version);
        const auto what = confirmation == ApplicationEngine::didNotReturn
                              ? "Your Halvorn did not come back reporting " + builtIn + " within " + UpdateTexts::describeWait (watch.getWaitMs()) + ". "
                                    + UpdateTexts::cueMayBlink
                              : "Your Halvorn came back reporting " + UpdateTexts::describeVersion (watch.getReturnedVersion()) + " instead of " + juce::String (BuiltInFirmware::version, 2) + ".";

        messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Firmware Not Confirmed",
                                          what + " The firmware may not have been written whole, and your Halvorn may not "
                                                 "work until it is updated again.\n\n" +
                                              emergencyAdvice,
                                          "OK");
    }

    refresh();
}

void MainWindowComponent::updateProgressChanged (double newProgress)
{
    progressBar->setProgress (newProgress);
}

void MainWindowComponent::updateErrorOccurred (int errorCode)
{
    progressBar->setProgress (0.0);

    // The box's words are fixed; the status line says what to do next, as the warning after an
    // unconfirmed update does, and that nothing was harmed when nothing was sent.
    keepsErrorAdvice = true;
    nothingWasSent = errorCode == ApplicationEngine::offlineBeforeSending;

    // Only a run that sent something can have left the controller in its loader.
    lastRunFailed = ! nothingWasSent;
    refresh();

    messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Update Error",
                                      "Update has been aborted due to an error. Please try the update again. "
                                      "If you continue to receive this error, contact Customer Support.",
                                      "OK");
}

void MainWindowComponent::firmwareVersionChanged (double newVersion)
{
    firmwareVersion = newVersion;
    refresh();
}

void MainWindowComponent::hardwareDetectedChanged (bool isDetected)
{
    hardwareDetected = isDetected;
    refresh();
}

void MainWindowComponent::midiSystemAvailabilityChanged (const MidiSystem::Availability& availability)
{
    midiSystem = availability;
    refresh();
}

void MainWindowComponent::updatePortWaitChanged (int newPortWait)
{
    portWait = newPortWait;
    refresh();
}

void MainWindowComponent::updateOtherSendersChanged (const OtherSenders& senders)
{
    // Delivered after the port wait, which decides whether the run waits for them.
    otherSendersNote = senders.isEmpty() ? juce::String()
                                         : UpdateTexts::describeOtherSenders (senders, portWait == ApplicationEngine::otherSendersConnected);
    refresh();
}

void MainWindowComponent::anotherUpdateRunningChanged (bool isRunning)
{
    anotherUpdateRunning = isRunning;

    // Whatever the line said of this copy's last attempt is older news than this.
    if (isRunning)
    {
        keepsErrorAdvice = false;
        idleNote.clear();
    }

    refresh();
}

//==============================================================================
bool MainWindowComponent::updateRuns() const
{
    return updateStatus == ApplicationEngine::erasingFirmware || updateStatus == ApplicationEngine::sendingFirmware;
}

void MainWindowComponent::refresh()
{
    const auto runs = updateRuns();

    // While the controller's return is awaited, a new update would drop the watch and the lock.
    updateButton->setEnabled (! runs && confirmation != ApplicationEngine::awaitingReturn);
    cancelButton->setVisible (runs && portWait == ApplicationEngine::otherSendersConnected);
    emergencyLabel->setVisible (emergencyMode);
    describeButton();

    // While the firmware is being replaced, the version it reported before is no longer what it runs.
    currentVersionLabel->setText (runs || firmwareVersion == 0.0 ? versionPrefix : versionPrefix + juce::String (firmwareVersion, 2),
                                  juce::dontSendNotification);

    // Sized by the first finding; until then it takes no pixels. Detection is paused during a run:
    // the run's own wait for the port tells that it is gone.
    if (hardwareDetected.has_value())
    {
        const auto present = *hardwareDetected && ! (runs && portWait == ApplicationEngine::deviceNotListed);
        const auto led = present ? loadPicture (BinaryData::Halvorn_DriverUpdateUtility_LED_WithHardware_png,
                                                BinaryData::Halvorn_DriverUpdateUtility_LED_WithHardware_pngSize)
                                 : loadPicture (BinaryData::Halvorn_DriverUpdateUtility_LED_NoHardware_png,
                                                BinaryData::Halvorn_DriverUpdateUtility_LED_NoHardware_pngSize);

        hardwareLed->setDescription (present ? "Connected" : "Not connected");
        hardwareLed->setImage (led);
        hardwareLed->setSize (led.getWidth(), led.getHeight());
    }

    setStatus (describeStatusLine());
}

juce::String MainWindowComponent::describeStatusLine() const
{
    if (updateRuns())
    {
        // The names matter more than what the run does meanwhile.
        if (otherSendersNote.isNotEmpty())
            return statusPrefix + otherSendersNote;

        const auto wait = UpdateTexts::describePortWait (portWait, emergencyMode);
        return statusPrefix + (wait.isNotEmpty() ? wait : UpdateTexts::describeStatus (updateStatus));
    }

    // Kept until the next update starts, whatever came before the error.
    if (keepsErrorAdvice)
        return statusPrefix + (nothingWasSent ? nothingSentAdvice : errorAdvice);

    // What the controller reported after the update holds while it is there and still reports it.
    const auto confirmedButGone = confirmation == ApplicationEngine::confirmed && (hardwareDetected != true || firmwareVersion == 0.0);

    if (updateStatus == ApplicationEngine::updateComplete && ! confirmedButGone)
        return statusPrefix + describeConfirmation();

    if (updateStatus == ApplicationEngine::updateComplete)
        return describeIdleStatus();

    if (updateStatus == ApplicationEngine::idle)
        return describeIdleStatus();

    return statusPrefix;
}

juce::String MainWindowComponent::describeIdleStatus() const
{
    if (anotherUpdateRunning)
        return UpdateTexts::anotherUpdateRunning;

    // No port can be listed while the MIDI system is closed: its reason stays, whatever else.
    if (! midiSystem.isOpen)
        return MidiSystemTexts::describeNotDetected (midiSystem);

    if (! hardwareDetected.has_value())
        return statusPrefix + idleNote;

    // A note on the last attempt is about a controller that is there: with none, the line says so.
    if (! *hardwareDetected)
        return MidiSystemTexts::describeNotDetected (midiSystem);

    return idleNote.isNotEmpty() ? statusPrefix + idleNote : juce::String();
}

juce::String MainWindowComponent::describeConfirmation() const
{
    switch (confirmation)
    {
        case ApplicationEngine::awaitingReturn:
            return "Update Complete: waiting for Halvorn to restart";

        case ApplicationEngine::confirmed:
            return "Update Complete: the controller reports " + UpdateTexts::describeVersion (BuiltInFirmware::version);

        case ApplicationEngine::severalReturned:
            return "Not Confirmed: " + UpdateTexts::describeSeveralControllers();

        case ApplicationEngine::returnedWithOtherVersion:
        case ApplicationEngine::didNotReturn:
            return "Not Confirmed: the firmware may not have been written whole; try an emergency update";

        default:
            return UpdateTexts::describeStatus (ApplicationEngine::updateComplete);
    }
}

void MainWindowComponent::setAnnouncer (std::function<void (const juce::String&)> newAnnouncer)
{
    announcer = std::move (newAnnouncer);
}

void MainWindowComponent::setStatus (const juce::String& text)
{
    if (text == statusLabel->getText())
        return;

    statusLabel->setText (text, juce::dontSendNotification);

    if (text.isNotEmpty() && text != statusPrefix && announcer != nullptr)
        announcer (text);
}

void MainWindowComponent::describeButton()
{
    updateButton->setDescription (emergencyMode ? "Emergency update: writes the built-in firmware to a controller started in its recovery mode"
                                                : "Writes the built-in firmware, " + UpdateTexts::describeVersion (BuiltInFirmware::version) + ", to the controller");
}

//==============================================================================
bool MainWindowComponent::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Emergency mode cannot change while an update runs: the button is disabled then.
    if (key.getTextCharacter() == 'e')
    {
        if (updateButton->isEnabled())
        {
            emergencyMode = ! emergencyMode;
            engine->setEmergencyMode (emergencyMode);
            refresh();
        }

        return true;
    }

    // The button takes Return itself; Space reaches it here, from the component its key passes on to.
    if (key.isKeyCode (juce::KeyPress::spaceKey) && updateButton->hasKeyboardFocus (false))
    {
        if (updateButton->isEnabled())
            updateButton->triggerClick();

        return true;
    }

    return false;
}

void MainWindowComponent::paintOverChildren (juce::Graphics& g)
{
    // The button's picture has no focused face: a ring inside its edge shows the keyboard focus.
    if (updateButton->hasKeyboardFocus (false))
    {
        g.setColour (juce::Colour (0xff1060d0));
        g.drawRoundedRectangle (updateButton->getBounds().toFloat().reduced (1.5f), 4.0f, 2.0f);
    }
}

void MainWindowComponent::buttonClicked (juce::Button* button)
{
    if (button == cancelButton.get())
    {
        cancelUpdate();
        return;
    }

    if (button != updateButton.get())
        return;

    // Said before the emergency box, which would have the user restart the controller for nothing.
    if (! engine->canCarryFirmwareSlices())
    {
        messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, UpdateTexts::underWineTitle,
                                          UpdateTexts::describeUnderWine(), "OK");
        return;
    }

    if (emergencyMode)
    {
        messageBoxes.ask ({ juce::MessageBoxIconType::InfoIcon, "Halvorn Emergency Update", emergencyInstructions, "OK", "Cancel" },
                          [safeThis = juce::Component::SafePointer<MainWindowComponent> (this)] (MessageBoxes::Answer answer)
                          {
                              if (safeThis != nullptr && answer == MessageBoxes::Answer::ok)
                                  safeThis->beginEmergencyUpdate();
                          });
        return;
    }

    // A failed update leaves the controller in its loader, which gives no version and takes the
    // image only without the update-mode command, then waits for its CUE button.
    if (lastRunFailed && engine->isControllerSilent())
    {
        askForTheLoadersUpdate();
        return;
    }

    // Only a controller known to run the built-in version is asked about; one whose version is
    // unknown is updated as before.
    if (UpdateAvailability::isUpdateAvailable (engine->getFirmwareVersionBytes()) == false)
    {
        askBeforeRewritingTheSameFirmware();
        return;
    }

    beginUpdate();
}

void MainWindowComponent::askBeforeRewritingTheSameFirmware()
{
    const auto version = UpdateTexts::describeVersion (BuiltInFirmware::version);

    messageBoxes.ask ({ juce::MessageBoxIconType::InfoIcon, "Firmware Already Current",
                        "Your Halvorn already runs " + version + ", the firmware this updater writes. "
                                                                 "Updating it again erases and rewrites the same firmware; it is only needed "
                                                                 "when the controller does not work as it should.",
                        "Update Again", "Cancel", MessageBoxes::DefaultButton::cancel },
                      [safeThis = juce::Component::SafePointer<MainWindowComponent> (this)] (MessageBoxes::Answer answer)
                      {
                          if (safeThis != nullptr && answer == MessageBoxes::Answer::ok)
                              safeThis->beginUpdate();
                      });
}

void MainWindowComponent::askForTheLoadersUpdate()
{
    messageBoxes.ask ({ juce::MessageBoxIconType::InfoIcon, "Halvorn Emergency Update", UpdateTexts::describeLoadersUpdate(), "OK", "Cancel" },
                      [safeThis = juce::Component::SafePointer<MainWindowComponent> (this)] (MessageBoxes::Answer answer)
                      {
                          if (safeThis != nullptr && answer == MessageBoxes::Answer::ok)
                          {
                              safeThis->beginEmergencyUpdate();
                              safeThis->loadersUpdate = true;
                          }
                      });
}

void MainWindowComponent::beginEmergencyUpdate()
{
    // The box had the user restart the controller in its recovery mode, and detection sets the
    // engine back to a normal update when the port goes: the user has just confirmed an emergency one.
    emergencyMode = true;
    beginUpdate();
}

void MainWindowComponent::beginUpdate()
{
    loadersUpdate = false;
    progressBar->setProgress (0.0);
    keepsErrorAdvice = false;
    idleNote.clear();
    engine->setEmergencyMode (emergencyMode);

    if (engine->startUpdate())
    {
        // Shown at once, not from the delivery that follows: the button must not take a second click.
        updateStatus = engine->getUpdateStatus();
        portWait = ApplicationEngine::notWaiting;
        otherSendersNote.clear();
        confirmation = engine->getConfirmation();
    }
    else if (engine->getStartRefusal() == ApplicationEngine::severalControllers)
    {
        idleNote = UpdateTexts::describeSeveralControllers();
        messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Several Controllers Connected",
                                          "More than one Halvorn is connected, and the update would go to all of them. "
                                          "Unplug all but the one to update, then press Update Firmware again.",
                                          "OK");
    }
    else if (engine->getStartRefusal() == ApplicationEngine::notInRecoveryMode)
    {
        tellNotInRecoveryMode();
    }
    else if (engine->getStartRefusal() == ApplicationEngine::lockUnusable)
    {
        idleNote = "Not started: the update lock cannot be used. Nothing was sent";
        messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Update Not Started",
                                          UpdateTexts::describeLockUnusable (engine->getUpdateLockProblem()), "OK");
    }
    else if (engine->isAnotherUpdateRunning())
    {
        messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Update Not Started",
                                          juce::String (UpdateTexts::anotherUpdateRunning) + " Nothing was sent to your Halvorn. " + UpdateTexts::waitForTheOtherUpdate,
                                          "OK");
    }
    else if (const auto availability = engine->getMidiSystemAvailability(); ! availability.isOpen)
    {
        // Not the cable: the status line keeps the reason, and the box repeats it.
        messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "MIDI System Not Available",
                                          MidiSystemTexts::describeClosed (availability, "Nothing was sent."), "OK");
    }
    else
    {
        messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Error Detecting Device",
                                          "Verify your device is connected and try again.", "OK");
    }

    refresh();
}

void MainWindowComponent::tellNotInRecoveryMode()
{
    const auto reported = UpdateTexts::describeVersion (engine->getFirmwareVersionBytes());
    idleNote = UpdateTexts::describeNotInRecoveryMode (reported);

    // The emergency update is over: the advice's "press e" switches it on again, not off.
    emergencyMode = false;
    engine->setEmergencyMode (false);

    messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Not In Recovery Mode",
                                      "Your Halvorn reports " + reported + ": its firmware runs, so it is not in its "
                                                                           "recovery mode, and it would ignore an emergency update. Nothing was sent.\n\n" +
                                          emergencyAdvice,
                                      "OK");
}

void MainWindowComponent::updateRunOutcomeChanged (int outcome)
{
    switch (outcome)
    {
        case ApplicationEngine::controllerAnswered:
            tellNotInRecoveryMode();
            break;

        case ApplicationEngine::portWaitExpired:
        case ApplicationEngine::portStayedBusy:
        {
            // After the update-mode command the controller waits in its loader, which takes the
            // image only as an emergency update; before it, nothing has changed.
            const auto sent = engine->hasSentAnything();
            const auto what = outcome == ApplicationEngine::portStayedBusy ? "Your Halvorn's port stayed in use by another program for "
                                                                           : "Your Halvorn was not back for ";
            const auto next = sent ? juce::String ("None of the firmware was sent. If your Halvorn does not start normally, press e here for an emergency update.")
                                   : juce::String ("Nothing was sent: its firmware is as it was. Connect it, close other programs that use it and try again.");
            idleNote = "Update Error: the update ended before its first slice. " + next.upToFirstOccurrenceOf (".", false, false);
            lastRunFailed = sent;
            messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Update Error",
                                              what + UpdateTexts::describeWait (ApplicationEngine::portWaitMs) + ", and the update has ended. " + next,
                                              "OK");
            break;
        }

        case ApplicationEngine::severalStayed:
            idleNote = UpdateTexts::describeSeveralControllers();
            lastRunFailed = engine->hasSentAnything();
            messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Several Controllers Connected",
                                              "A second Halvorn stayed connected for " + UpdateTexts::describeWait (ApplicationEngine::portWaitMs)
                                                  + ", so no firmware was sent to either. Unplug all but the one to update, then press "
                                                    "Update Firmware again.",
                                              "OK");
            break;

        case ApplicationEngine::notSilentInTime:
            idleNote = "Not started: no recovery mode seen. Nothing was sent";
            break;

        default:
            break;
    }

    refresh();
}

void MainWindowComponent::cancelUpdate()
{
    // Too late once the run has sent anything: it goes on, and the button goes with the wait.
    if (! engine->cancelUpdate())
        return;

    // The engine's return to idle, delivered next, says so on the status line.
    idleNote = "Update cancelled: nothing was sent to your Halvorn";
    updateStatus = engine->getUpdateStatus();
    portWait = ApplicationEngine::notWaiting;
    otherSendersNote.clear();
    refresh();
}
