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

    boxes.ask ({ juce::MessageBoxIconType::InfoIcon, ApplicationTexts::applicationName, ApplicationTexts::quitGuardMessage, "OK", "Cancel" },
               std::move (onAnswer));
}
