#pragma once

#include "emulator/EmulatedController.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The hands on an emulated controller: buttons for what a person does to the hardware, and its
    state, firmware and the loader's verdict on the last image, read a few times a second.
    A button is enabled only while its action makes sense. A tick makes the next update lose
    bytes on the way into the loader, to show what the updater says of a broken image.
*/
class EmulatedControllerComponent : public juce::Component,
                                    private juce::Timer
{
public:
    explicit EmulatedControllerComponent (EmulatedController& controllerToDrive);
    ~EmulatedControllerComponent() override;

    /** Reads the controller and shows what it finds. */
    void refresh();

    void paint (juce::Graphics& g) override;
    void resized() override;

    static juce::String describe (EmulatedController::State state);
    static juce::String describeFirmware (EmulatedController::Version version, bool isIntact);
    static juce::String describe (const std::optional<ImageVerdict>& verdict);

    /** The heading, and the title of its window: the heading says it where no window manager
        draws a title bar.
    */
    static constexpr const char* title = "Emulated Tarvik Halvorn (demo)";

    static constexpr int width = 360;
    static constexpr int height = 262;
    static constexpr int refreshIntervalMs = 200;

private:
    void timerCallback() override { refresh(); }
    void addButton (juce::Button& button, const juce::String& id, std::function<void()> action);
    void addLabel (juce::Label& label, const juce::String& id);

    EmulatedController& controller;

    juce::Label heading, stateLabel, firmwareLabel, verdictLabel;
    juce::TextButton plugInButton { "Plug in" };
    juce::TextButton unplugButton { "Unplug" };
    juce::TextButton recoveryButton { "Power on in recovery mode" };
    juce::TextButton cueButton { "Press CUE" };
    juce::ToggleButton dropBytesToggle { "Drop bytes during the next update" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EmulatedControllerComponent)
};
