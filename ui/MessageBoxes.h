#pragma once

#include "ui/BoxLook.h"

#include <functional>

/** Every message box that the program opens goes through here, so that tests can answer them.

    One box is open at a time. A new box replaces the open one: each box the program opens
    brings newer news than the one on screen (the update ended while the quit question was
    open; the controller did not come back after the completion box), so the open one no longer
    applies.
*/
class MessageBoxes
{
public:
    virtual ~MessageBoxes() = default;

    /** How a question box ended. */
    enum class Answer
    {
        ok,
        cancel,
        replaced // closed unanswered: a newer box took its place
    };

    /** Which button Return answers; Escape always answers Cancel. */
    enum class DefaultButton
    {
        ok,
        cancel
    };

    /** A question with its buttons, OK first unless Cancel is the default, which then comes
        first.
    */
    struct Question
    {
        juce::MessageBoxIconType icon;
        juce::String title, message, okText, cancelText;
        DefaultButton defaultButton = DefaultButton::ok;
    };

    /** Returns at once; the answer arrives once the user gives it, or the box is replaced. */
    virtual void ask (const Question& question, std::function<void (Answer)> onAnswer) = 0;

    /** Returns at once; the answer changes nothing. */
    virtual void showMessageBoxAsync (juce::MessageBoxIconType icon, const juce::String& title,
                                      const juce::String& message, const juce::String& buttonText) = 0;

    /** Calls back once no box is open: at once when none is, otherwise when the open box, or the
        last of those that replace it, has been answered.
    */
    virtual void callWhenNoBoxIsOpen (std::function<void()> callback) = 0;
};

/** The boxes on screen, drawn by the program in its own look on every system, so that a box
    can be closed when a newer one replaces it. The box that opens comes to the front and takes
    the keyboard focus; Return answers its default button and Escape cancels it. Tab moves the
    focus between the buttons, a ring shows which one has it, and Return or Space presses that
    one.
*/
class OnScreenMessageBoxes : public MessageBoxes
{
public:
    OnScreenMessageBoxes();
    ~OnScreenMessageBoxes() override;

    void ask (const Question& question, std::function<void (Answer)> onAnswer) override;

    void showMessageBoxAsync (juce::MessageBoxIconType icon, const juce::String& title,
                              const juce::String& message, const juce::String& buttonText) override;

    void callWhenNoBoxIsOpen (std::function<void()> callback) override;

    /** The box on screen, or nullptr. */
    juce::AlertWindow* getOpenBox() const;

protected:
    /** Whether an open box leaves this component, outside the box, usable: none unless a
        subclass says so.
    */
    virtual bool leavesUsable (const juce::Component&) const { return false; }

    /** Places a box that is about to open; unless a subclass places it, the framework centres
        it over the active window.
    */
    virtual void place (juce::AlertWindow&) {}

private:
    struct OpenBox;
    class Box;

    /** Space presses the box's focused button, as it does the window's. */
    struct SpacePressesFocusedButton : public juce::KeyListener
    {
        bool keyPressed (const juce::KeyPress& key, juce::Component* box) override;
    };

    void open (std::unique_ptr<juce::AlertWindow> window, std::function<void (Answer)> onAnswer);
    void boxClosed (const std::shared_ptr<OpenBox>& box, int result);
    void runWaitersIfNoBoxIsOpen();

    BoxLook look;
    SpacePressesFocusedButton spaceKey;
    std::shared_ptr<OpenBox> openBox;
    std::vector<std::function<void()>> waitingForNoBox;

    JUCE_DECLARE_WEAK_REFERENCEABLE (OnScreenMessageBoxes)
    JUCE_DECLARE_NON_COPYABLE (OnScreenMessageBoxes)
};
