#include "ui/MainWindowComponent.h"

#include "device/BuiltInFirmware.h"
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
    updateButton->setImages (true, false, true,
                             normalFace, 1.0f, juce::Colours::transparentWhite,
                             overFace, 1.0f, juce::Colours::transparentWhite,
                             downFace, 1.0f, juce::Colours::transparentWhite,
                             0.0f);

    // Sized by the first hardware notification; until then it takes no pixels.
    hardwareLed = std::make_unique<juce::ImageComponent>();
    hardwareLed->setTopLeftPosition (20, 370);
    addAndMakeVisible (*hardwareLed);

    // Transparent, so the trough printed on the background shows through.
    progressBar = std::make_unique<ChangeDrivenProgressBar>();
    progressBar->setSize (460, 26);
    progressBar->setColour (juce::ProgressBar::backgroundColourId, juce::Colours::transparentBlack);
    progressBar->setColour (juce::ProgressBar::foregroundColourId, juce::Colours::blue);
    progressBar->setTopLeftPosition (20, 257);
    addAndMakeVisible (*progressBar);

    updateButton->addListener (this);
    addAndMakeVisible (*updateButton);

    // Two lines wide as the bar: room for what the controller reported after an update.
    statusLabel = createLabel ({}, std::nullopt, juce::Colours::black, 460, 40);

    currentVersionCaption = createLabel ("Current Version: ", 16.0f, juce::Colours::grey, 300, 25);
    addAndMakeVisible (*currentVersionCaption);

    updateVersionCaption = createLabel ("Update Version: ", 16.0f, juce::Colours::grey, 300, 25);
    addAndMakeVisible (*updateVersionCaption);

    updateVersionLabel = createLabel (versionPrefix + "1.05", 20.0f, juce::Colours::black, 300, 25);
    addAndMakeVisible (*updateVersionLabel);

    currentVersionLabel = createLabel (versionPrefix, 20.0f, juce::Colours::black, 300, 25);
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
                                          UpdateTexts::describeRestart (emergencyMode),
                                          "OK");
        progressBar->setProgress (1.0);
        updateButton->setEnabled (true);

        // The label stays and the engine keeps its flag: only the next update's question changes.
        emergencyMode = false;
    }

    statusLabel->setText (statusPrefix + UpdateTexts::describeStatus (newStatus), juce::dontSendNotification);
}

void MainWindowComponent::updateConfirmationChanged (int confirmation)
{
    const auto builtIn = versionPrefix + juce::String (BuiltInFirmware::version, 2);
    const auto& watch = engine->getUpdateConfirmation();

    switch (confirmation)
    {
        case ApplicationEngine::awaitingReturn:
            statusLabel->setText (statusPrefix + "Update Complete: waiting for Halvorn to restart", juce::dontSendNotification);
            return;

        case ApplicationEngine::confirmed:
            statusLabel->setText (statusPrefix + "Update Complete: the controller reports " + builtIn, juce::dontSendNotification);
            return;

        case ApplicationEngine::returnedWithOtherVersion:
        case ApplicationEngine::didNotReturn:
        {
            const auto what = confirmation == ApplicationEngine::didNotReturn
                                ? "Your Halvorn did not come back reporting " + builtIn + " within " + UpdateTexts::describeWait (watch.getWaitMs()) + "."
                                : "Your Halvorn came back reporting " + versionPrefix + juce::String (watch.getReturnedVersion(), 2)
                                      + " instead of " + juce::String (BuiltInFirmware::version, 2) + ".";

            statusLabel->setText (statusPrefix + "Not Confirmed: the firmware may not have been written whole; try an emergency update",
                                  juce::dontSendNotification);
            messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Firmware Not Confirmed",
                                              what + " The firmware may not have been written whole, and your Halvorn may not "
                                              "work until it is updated again.\n\n" + emergencyAdvice,
                                              "OK");
            return;
        }

        default:
            return;
    }
}

void MainWindowComponent::updateProgressChanged (double newProgress)
{
    progressBar->setProgress (newProgress);
}

void MainWindowComponent::updateErrorOccurred (int)
{
    progressBar->setProgress (0.0);
    updateButton->setEnabled (true);
    messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Update Error",
                                      "Update has been aborted due to an error. Please try the update again. "
                                      "If you continue to receive this error, contact Customer Support.",
                                      "OK");
}

void MainWindowComponent::firmwareVersionChanged (double newVersion)
{
    currentVersionLabel->setText (newVersion == 0.0 ? versionPrefix : versionPrefix + juce::String (newVersion, 2),
                                  juce::dontSendNotification);
}

void MainWindowComponent::hardwareDetectedChanged (bool isDetected)
{
    const auto led = isDetected ? loadPicture (BinaryData::Halvorn_DriverUpdateUtility_LED_WithHardware_png,
                                               BinaryData::Halvorn_DriverUpdateUtility_LED_WithHardware_pngSize)
                                : loadPicture (BinaryData::Halvorn_DriverUpdateUtility_LED_NoHardware_png,
                                               BinaryData::Halvorn_DriverUpdateUtility_LED_NoHardware_pngSize);

    // During and after an update the status line belongs to the update.
    if (updateStatus == ApplicationEngine::idle)
        statusLabel->setText (isDetected ? juce::String() : MidiSystemTexts::describeNotDetected (midiSystem), juce::dontSendNotification);

    hardwareLed->setImage (led);
    hardwareLed->setSize (led.getWidth(), led.getHeight());
}

void MainWindowComponent::midiSystemAvailabilityChanged (const MidiSystem::Availability& availability)
{
    midiSystem = availability;

    // No port is listed while it is closed; once it opens, detection tells of the controller.
    if (updateStatus == ApplicationEngine::idle && engine->getDevicePortName().isEmpty())
        statusLabel->setText (MidiSystemTexts::describeNotDetected (midiSystem), juce::dontSendNotification);
}

void MainWindowComponent::updatePortWaitChanged (int portWait)
{
    // Delivered after the status, whose text it stands in for while the run waits.
    const auto wait = UpdateTexts::describePortWait (portWait, emergencyMode);

    if (wait.isNotEmpty())
        statusLabel->setText (statusPrefix + wait, juce::dontSendNotification);
}

//==============================================================================
bool MainWindowComponent::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Emergency mode cannot change while an update runs: the button is disabled then.
    if (key.getTextCharacter() == 'e')
    {
        const auto newMode = ! emergencyMode;

        if (updateButton->isEnabled())
        {
            emergencyLabel->setVisible (newMode);
            engine->setEmergencyMode (newMode);
            emergencyMode = newMode;
        }
    }

    return true;
}

void MainWindowComponent::buttonClicked (juce::Button* button)
{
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
        if (! messageBoxes.showOkCancelBox (juce::MessageBoxIconType::InfoIcon, "Halvorn Emergency Update",
                                            emergencyInstructions, "OK", "Cancel"))
            return;

        // The box has the user restart the controller in its recovery mode, and detection sets
        // the engine back to a normal update when the port goes: the user has just confirmed an
        // emergency one.
        engine->setEmergencyMode (true);
    }

    beginUpdate();
}

void MainWindowComponent::beginUpdate()
{
    progressBar->setProgress (0.0);

    if (engine->startUpdate())
        updateButton->setEnabled (false);
    else
        messageBoxes.showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, "Error Detecting Device",
                                          "Verify your device is connected and try again.", "OK");
}
