#pragma once

#include "engine/ApplicationEngine.h"
#include "ui/ChangeDrivenProgressBar.h"
#include "ui/CustomLook.h"
#include "ui/MessageBoxes.h"

#include <optional>

/** The whole visible interface: the background picture with the version lines, the status
    line, the progress bar, the update button and the LED that tells whether the controller is
    present. It shows what the engine reports, starts updates, and switches the hidden
    emergency mode on the e key.

    It works from the keyboard alone (Tab reaches the button, Space or Return presses it) and
    for a screen reader: each control and picture that means something has a title and a
    description, and each new status line is announced.
*/
class MainWindowComponent : public juce::Component,
                            public juce::ReferenceCountedObject,
                            public ApplicationEngine::Listener,
                            public juce::KeyListener,
                            public juce::Button::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<MainWindowComponent>;

    /** Every box it opens goes through the given boxes, which must outlive it. */
    MainWindowComponent (ApplicationEngine::Ptr engine, MessageBoxes& messageBoxes);
    ~MainWindowComponent() override;

    void resized() override;

    void updateStatusChanged (int newStatus) override;
    void updateProgressChanged (double newProgress) override;
    void updateErrorOccurred (int errorCode) override;
    void firmwareVersionChanged (double newVersion) override;
    void hardwareDetectedChanged (bool isDetected) override;
    void updatePortWaitChanged (int portWait) override;

    /** Names the other programs on the status line; while the run waits for them to go, the
        cancel button shows.
    */
    void updateOtherSendersChanged (const OtherSenders& senders) override;

    /** While the MIDI system cannot be opened, the status line says so in place of "Device not found.". */
    void midiSystemAvailabilityChanged (const MidiSystem::Availability& availability) override;

    /** While another copy updates a controller, the status line says why this one is silent. */
    void anotherUpdateRunningChanged (bool isRunning) override;

    /** After the completion box: the status line says whether the controller came back with the
        built-in version, and a box says what to do when it did not.
    */
    void updateConfirmationChanged (int confirmation) override;

    /** A run that ended before it sent anything, or whose port never became free, says why. */
    void updateRunOutcomeChanged (int outcome) override;

    using juce::Component::keyPressed;

    /** A lower-case e switches emergency mode while no update runs; Space presses the button
        when it has the keyboard focus. Other keys go on, so that Tab moves the focus.
    */
    bool keyPressed (const juce::KeyPress& key, juce::Component* originatingComponent) override;

    void buttonClicked (juce::Button* button) override;

    void paintOverChildren (juce::Graphics& g) override;

    /** Where a new status line is announced; a screen reader's announcement unless replaced. */
    void setAnnouncer (std::function<void (const juce::String&)> newAnnouncer);

private:
    void askBeforeRewritingTheSameFirmware();
    void askForTheLoadersUpdate();
    void beginUpdate();
    void beginEmergencyUpdate();
    void setStatus (const juce::String& text);
    void describeButton();
    void cancelUpdate();
    void tellNotInRecoveryMode();

    /** Sets every part the window shows from what the engine last delivered: no single
        delivery can leave one of them telling of an older state.
    */
    void refresh();
    juce::String describeStatusLine() const;
    juce::String describeIdleStatus() const;
    juce::String describeConfirmation() const;
    bool updateRuns() const;

    std::unique_ptr<juce::ImageComponent> backgroundImage;
    std::unique_ptr<juce::ImageComponent> hardwareLed;
    std::unique_ptr<juce::ImageButton> updateButton;
    std::unique_ptr<ChangeDrivenProgressBar> progressBar;
    std::unique_ptr<juce::Label> currentVersionCaption;
    std::unique_ptr<juce::Label> updateVersionCaption;
    std::unique_ptr<juce::Label> statusLabel;
    std::unique_ptr<juce::Label> productCaption;
    std::unique_ptr<juce::Label> productNameLabel;
    std::unique_ptr<juce::Label> emergencyLabel;
    std::unique_ptr<juce::Label> currentVersionLabel;
    std::unique_ptr<juce::Label> updateVersionLabel;
    std::unique_ptr<juce::TextButton> cancelButton;

    ApplicationEngine::Ptr engine;
    MessageBoxes& messageBoxes;

    // What the engine last delivered.
    int updateStatus = ApplicationEngine::idle;
    int portWait = ApplicationEngine::notWaiting;
    int confirmation = ApplicationEngine::notAwaited;
    std::optional<bool> hardwareDetected; // unknown until detection's first finding
    double firmwareVersion = 0.0;
    MidiSystem::Availability midiSystem;
    bool anotherUpdateRunning = false;

    // The status line's words for the other programs connected to the controller; empty when none.
    juce::String otherSendersNote;

    // What the status line says after "Status: " while idle: why the last update did not start.
    juce::String idleNote;

    // The user's choice for the next update, and the running one's kind; shown by emergencyLabel.
    bool emergencyMode = false;

    // After an error, the status line keeps saying what to do until the next update starts.
    bool keepsErrorAdvice = false;

    // The last run ended in an error: a controller that is listed but silent waits in its loader.
    bool lastRunFailed = false;

    // The last error came before the run's first message: the controller is as it was.
    bool nothingWasSent = false;

    // The running or last run sent the image to a controller that a failed update left in its loader.
    bool loadersUpdate = false;

    std::function<void (const juce::String&)> announcer;
    CustomLook customLook;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindowComponent)
};
