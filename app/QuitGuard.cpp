#include "app/QuitGuard.h"

#include "app/ApplicationTexts.h"
#include "engine/ApplicationEngine.h"

void confirmQuit (int updateStatus, MessageBoxes& boxes, std::function<void (MessageBoxes::Answer)> onAnswer)
{
    if (updateStatus == ApplicationEngine::idle || updateStatus == ApplicationEngine::updateComplete)
    {
        onAnswer (MessageBoxes::Answer::ok);
        return;
    }

    // Return and Escape are how people clear a box out of the way: both keep the update going.
    // Only the button that names what it does leaves the controller half written.
    boxes.ask ({ juce::MessageBoxIconType::InfoIcon, ApplicationTexts::applicationName, ApplicationTexts::quitGuardMessage,
                 ApplicationTexts::quitAnywayButton, ApplicationTexts::keepUpdatingButton, MessageBoxes::DefaultButton::cancel },
               std::move (onAnswer));
}
