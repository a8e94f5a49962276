#include "app/QuitGuard.h"

#include "app/ApplicationTexts.h"
#include "engine/ApplicationEngine.h"

bool confirmQuit (int updateStatus, MessageBoxes& boxes)
{
    if (updateStatus == ApplicationEngine::idle || updateStatus == ApplicationEngine::updateComplete)
        return true;

    return boxes.showOkCancelBox (juce::MessageBoxIconType::InfoIcon,
                                  ApplicationTexts::applicationName,
                                  ApplicationTexts::quitGuardMessage,
                                  "OK", "Cancel");
}
