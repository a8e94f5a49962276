/*
 * Shows the state of an emulated controller as text and turns clicks into calls on it. The
 * constructor wires the controls, and refresh() writes the label texts and enables the buttons
 * from what the controller reports. It runs at construction, after a button's action and on each
 * timer tick, because the controller also changes state on a thread of its own. The component
 * holds only a reference, so the controller must outlive it.
 */
#include "emulator/EmulatedControllerComponent.h"

EmulatedControllerComponent::EmulatedControllerComponent (EmulatedController& controllerToDrive)
    : controller (controllerToDrive)
{
    addLabel (heading, "heading");
    heading.setText (title, juce::dontSendNotification);
    // Set after addLabel(), which gives the label the 15-point font and would undo this one.
    heading.setFont (juce::Font (17.0f, juce::Font::bold));

    addLabel (stateLabel, "state");
    addLabel (firmwareLabel, "firmware");
    addLabel (verdictLabel, "verdict");
    verdictLabel.setJustificationType (juce::Justification::topLeft);

    addButton (plugInButton, "plugIn", [this] { controller.plugIn(); });
    addButton (unplugButton, "unplug", [this] { controller.unplug(); });
    addButton (recoveryButton, "recovery", [this] { controller.powerOnInRecoveryMode(); });
    addButton (cueButton, "cue", [this] { controller.pressCueButton(); });
    // A toggle button flips its state before onClick runs, so this passes on the new tick.
    addButton (dropBytesToggle, "dropBytes", [this] { controller.setDropsBytesDuringNextUpdate (dropBytesToggle.getToggleState()); });
    dropBytesToggle.setColour (juce::ToggleButton::textColourId, juce::Colours::black);
    dropBytesToggle.setColour (juce::ToggleButton::tickColourId, juce::Colours::black);
    dropBytesToggle.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::grey);

    // Calls resized(), which lays out the children added above; the refresh() after it fills the
    // labels without waiting for the first tick.
    setSize (width, height);
    refresh();
    startTimer (refreshIntervalMs);
}

EmulatedControllerComponent::~EmulatedControllerComponent()
{
    // No tick may reach refresh() once the labels and buttons are being destroyed.
    stopTimer();
}

void EmulatedControllerComponent::addLabel (juce::Label& label, const juce::String& id)
{
    label.setComponentID (id);
    label.setFont (juce::Font (15.0f));
    label.setColour (juce::Label::textColourId, juce::Colours::black);
    addAndMakeVisible (label);
}

void EmulatedControllerComponent::addButton (juce::Button& button, const juce::String& id, std::function<void()> action)
{
    button.setComponentID (id);
    // The refresh shows the outcome of the action at once instead of up to 200 ms later.
    button.onClick = [this, action = std::move (action)]
    {
        action();
        refresh();
    };
    addAndMakeVisible (button);
}

//==============================================================================
juce::String EmulatedControllerComponent::describe (EmulatedController::State state)
{
    // There is no default case, so a compiler can warn when a new state has no text here.
    switch (state)
    {
        case EmulatedController::State::poweredOff:        return "powered off";
        case EmulatedController::State::running:           return "running";
        case EmulatedController::State::enteringLoader:    return "entering loader";
        case EmulatedController::State::loader:            return "loader";
        case EmulatedController::State::awaitingCueButton: return "awaiting CUE";
        case EmulatedController::State::restarting:        return "restarting";
    }

    return {};
}

juce::String EmulatedControllerComponent::describeFirmware (EmulatedController::Version version, bool isIntact)
{
    if (! isIntact)
        return "erased";

    // Joined as text, digit by digit, so the zero stays: 1, 0 and 3 give 1.03.
    return juce::String (version.major) + "." + juce::String (version.minorFirstDigit) + juce::String (version.minorSecondDigit);
}

juce::String EmulatedControllerComponent::describe (const std::optional<ImageVerdict>& verdict)
{
    if (! verdict.has_value())
        return "none yet";

    return verdict->isAccepted() ? juce::String ("accepted") : "rejected: " + verdict->reason;
}

void EmulatedControllerComponent::refresh()
{
    // Read once, so the state label and the buttons agree even if a transition runs meanwhile.
    const auto state = controller.getState();

    stateLabel.setText ("State: " + describe (state), juce::dontSendNotification);
    firmwareLabel.setText ("Firmware: " + describeFirmware (controller.getVersion(), controller.isFirmwareIntact()), juce::dontSendNotification);
    verdictLabel.setText ("Last image: " + describe (controller.getLastVerdict()), juce::dontSendNotification);

    // Power is applied only to a controller that is off; unplugging works in every other state.
    const auto isOff = state == EmulatedController::State::poweredOff;
    plugInButton.setEnabled (isOff);
    recoveryButton.setEnabled (isOff);
    unplugButton.setEnabled (! isOff);
    cueButton.setEnabled (state == EmulatedController::State::awaitingCueButton);

    // Unticks itself once the update has lost its bytes.
    dropBytesToggle.setToggleState (controller.dropsBytesDuringNextUpdate(), juce::dontSendNotification);
}

//==============================================================================
void EmulatedControllerComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffe8e8e8));
}

void EmulatedControllerComponent::resized()
{
    // At 360 x 262 this leaves 336 x 238. Strips are cut from what remains, so their order sets
    // the positions; the fixed heights leave 24 pixels free between the verdict and the buttons.
    auto area = getLocalBounds().reduced (12);

    dropBytesToggle.setBounds (area.removeFromBottom (24));
    area.removeFromBottom (8);

    heading.setBounds (area.removeFromTop (26));
    area.removeFromTop (4);
    stateLabel.setBounds (area.removeFromTop (22));
    firmwareLabel.setBounds (area.removeFromTop (22));
    verdictLabel.setBounds (area.removeFromTop (40));

    auto buttons = area.removeFromBottom (68);
    auto topRow = buttons.removeFromTop (30);
    buttons.removeFromTop (8);
    auto bottomRow = buttons;

    // A width of 336 gives 164 to both buttons of the top row; below, recovery gets 204 for its
    // longer text and CUE the remaining 124.
    const auto half = (topRow.getWidth() - 8) / 2;
    plugInButton.setBounds (topRow.removeFromLeft (half));
    unplugButton.setBounds (topRow.removeFromRight (half));
    recoveryButton.setBounds (bottomRow.removeFromLeft (half + 40));
    bottomRow.removeFromLeft (8);
    cueButton.setBounds (bottomRow);
}
