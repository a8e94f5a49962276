/*
 * Puts up modal alert windows one at a time and passes on the user's answer. A question or a plain
 * message becomes a window that open() makes the current one; a box still up is closed and its
 * asker is told it was replaced. When the user closes a box, the modal callback reaches
 * boxClosed(), which hands over the answer and then runs the callbacks that waited for no box to
 * be open.
 */
#include "ui/MessageBoxes.h"

// Shared by openBox and the box's modal callback, so the record outlives a replacement. Whoever
// answers empties onAnswer first, so the asker hears at most once.
struct OnScreenMessageBoxes::OpenBox
{
    std::unique_ptr<juce::AlertWindow> window;
    std::function<void (Answer)> onAnswer;
};

/** Answers the framework's question which components a modal box lets through. */
class OnScreenMessageBoxes::Box : public juce::AlertWindow
{
public:
    Box (const juce::String& title, const juce::String& message, juce::MessageBoxIconType icon, const OnScreenMessageBoxes& boxes)
        : juce::AlertWindow (title, message, icon, nullptr), owner (boxes)
    {
    }

    bool canModalEventBeSentToComponent (const juce::Component* target) override
    {
        return target != nullptr && owner.leavesUsable (*target);
    }

private:
    // Owns this box, or deletes it as it goes.
    const OnScreenMessageBoxes& owner;
};

namespace
{
    const juce::KeyPress returnKey (juce::KeyPress::returnKey);
    const juce::KeyPress escapeKey (juce::KeyPress::escapeKey);

    constexpr int okResult = 1;
    // Zero is also what the framework reports for a modal window that is deleted, so an unanswered
    // box never counts as ok.
    constexpr int cancelResult = 0;
}

bool OnScreenMessageBoxes::SpacePressesFocusedButton::keyPressed (const juce::KeyPress& key, juce::Component* box)
{
    if (key != juce::KeyPress (juce::KeyPress::spaceKey))
        return false;

    auto* focused = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());

    // Returning false lets Space go on to other listeners when the focus is outside this box or on
    // a disabled button.
    if (focused == nullptr || ! box->isParentOf (focused) || ! focused->isEnabled())
        return false;

    focused->triggerClick();
    return true;
}

OnScreenMessageBoxes::OnScreenMessageBoxes() = default;

OnScreenMessageBoxes::~OnScreenMessageBoxes()
{
    // Its look goes with these boxes; a deleted box leaves the modal state at once.
    if (openBox != nullptr)
        openBox->window = nullptr;
}

void OnScreenMessageBoxes::ask (const Question& question, std::function<void (Answer)> onAnswer)
{
    auto window = std::make_unique<Box> (question.title, question.message, question.icon, *this);
    window->setLookAndFeel (&look);

    if (question.defaultButton == DefaultButton::cancel)
    {
        // Return and Escape both cancel here; ok has no shortcut and must be chosen deliberately.
        window->addButton (question.cancelText, cancelResult, escapeKey, returnKey);
        window->addButton (question.okText, okResult);
    }
    else
    {
        window->addButton (question.okText, okResult, returnKey);
        window->addButton (question.cancelText, cancelResult, escapeKey);
    }

    open (std::move (window), std::move (onAnswer));
}

void OnScreenMessageBoxes::showMessageBoxAsync (juce::MessageBoxIconType icon, const juce::String& title,
                                                const juce::String& message, const juce::String& buttonText)
{
    auto window = std::make_unique<Box> (title, message, icon, *this);
    window->setLookAndFeel (&look);
    window->addButton (buttonText, cancelResult, escapeKey, returnKey);
    open (std::move (window), nullptr);
}

void OnScreenMessageBoxes::callWhenNoBoxIsOpen (std::function<void()> callback)
{
    if (openBox == nullptr)
        callback();
    else
        waitingForNoBox.push_back (std::move (callback));
}

juce::AlertWindow* OnScreenMessageBoxes::getOpenBox() const
{
    return openBox != nullptr ? openBox->window.get() : nullptr;
}

void OnScreenMessageBoxes::open (std::unique_ptr<juce::AlertWindow> window, std::function<void (Answer)> onAnswer)
{
    const auto replaced = std::exchange (openBox, std::make_shared<OpenBox>());
    openBox->window = std::move (window);
    openBox->onAnswer = std::move (onAnswer);

    auto& box = *openBox->window;
    box.addKeyListener (&spaceKey);
    place (box);
    // The callback may run after these boxes are gone, hence the weak reference; the final false
    // leaves deleting the window to OpenBox.
    box.enterModalState (true,
                         juce::ModalCallbackFunction::create ([owner = juce::WeakReference<OnScreenMessageBoxes> (this),
                                                               closed = openBox] (int result)
                                                              {
                                                                  if (owner != nullptr)
                                                                      owner->boxClosed (closed, result);
                                                              }),
                         false);
    box.toFront (true);

    // The new box is open before the old one's owner hears of it: a caller that waits for no box
    // to be open waits for the new one too.
    if (replaced != nullptr)
    {
        // Deleting the window still brings its modal callback later, with result 0. By then
        // onAnswer is empty and this record is not openBox, so boxClosed() neither answers twice
        // nor clears the new box.
        replaced->window = nullptr;

        if (auto callback = std::exchange (replaced->onAnswer, nullptr))
            callback (Answer::replaced);
    }
}

void OnScreenMessageBoxes::boxClosed (const std::shared_ptr<OpenBox>& box, int result)
{
    // Cleared before the answer goes out, so that a handler can open its next box without
    // replacing this one.
    if (box == openBox)
        openBox = nullptr;

    // Deleted after its answer has been handled.
    const auto window = std::move (box->window);

    if (auto callback = std::exchange (box->onAnswer, nullptr))
        callback (result == okResult ? Answer::ok : Answer::cancel);

    // The handler may have opened another box; the waiters then stay queued until that one closes.
    runWaitersIfNoBoxIsOpen();
}

void OnScreenMessageBoxes::runWaitersIfNoBoxIsOpen()
{
    if (openBox != nullptr)
        return;

    // The list is emptied before the calls, so a callback that queues another waiter doesn't
    // change the list being walked.
    for (auto& callback : std::exchange (waitingForNoBox, {}))
        callback();
}
