#include "ui/UpdateTexts.h"

#include "engine/ApplicationEngine.h"

namespace UpdateTexts
{
    juce::String describeStatus (int updateStatus)
    {
        switch (updateStatus)
        {
            case ApplicationEngine::erasingFirmware:
                return "Erasing Current Firmware";
            case ApplicationEngine::sendingFirmware:
                return "Sending App Firmware";
            case ApplicationEngine::updateComplete:
                return "Update Complete";
            default:
                return {};
        }
    }

    juce::String describePortWait (int portWait, bool isEmergencyUpdate)
    {
        switch (portWait)
        {
            case ApplicationEngine::deviceNotListed:
                return isEmergencyUpdate ? "Waiting for the controller in recovery mode"
                                         : "Waiting for the controller to come back";
            case ApplicationEngine::deviceBusy:
                return "Waiting: close other programs that use the controller";
            default:
                return {};
        }
    }

    juce::String listNames (const juce::StringArray& names)
    {
        juce::String text;

        for (int i = 0; i < names.size(); ++i)
            text << (i == 0 ? "" : (i == names.size() - 1 ? " and " : ", ")) << "\"" << names[i] << "\"";

        return text;
    }

    juce::String describeOtherSenders (const juce::StringArray& programNames, bool runWaits)
    {
        const auto one = programNames.size() == 1;

        if (runWaits)
            return "Waiting: close " + listNames (programNames) + ", connected to your Halvorn. The update starts once "
                 + (one ? "it has" : "they have") + " gone";

        return "Close " + listNames (programNames) + ": " + (one ? "it" : "they") + " connected to your Halvorn during the "
             "update. The update goes on";
    }

    juce::String describeSeveralControllers()
    {
        return "Several Halvorns are connected: unplug all but the one to update";
    }

    static juce::StringArray getRecoveryModeSteps()
    {
        return { "To perform an emergency update:",
                 "1. Power Halvorn while holding LOAD A + LOAD B + FWD",
                 "2. Press the blinking CUE button on the right deck" };
    }

    juce::StringArray getEmergencyInstructions()
    {
        auto steps = getRecoveryModeSteps();
        steps.add ("3. Press OK here once FX1 is lit on the left deck");
        return steps;
    }

    juce::StringArray getEmergencyAdvice()
    {
        auto steps = getRecoveryModeSteps();
        steps.add ("3. Press e in this window, then Update Firmware, and OK once FX1 is lit on the left deck");
        return steps;
    }

    juce::String describeWait (int waitMs)
    {
        const auto inMinutes = waitMs % 60000 == 0;
        const auto count = inMinutes ? waitMs / 60000 : waitMs / 1000;
        return juce::String (count) + (inMinutes ? " minute" : " second") + (count == 1 ? "" : "s");
    }

    juce::String describeDuration (double durationMs)
    {
        if (durationMs < 59500.0)
        {
            const auto seconds = juce::jmax (1, juce::roundToInt (durationMs / 1000.0));
            return juce::String (seconds) + (seconds == 1 ? " second" : " seconds");
        }

        const auto halfMinutes = juce::roundToInt (durationMs / 30000.0);

        if (halfMinutes == 2)
            return "1 minute";

        return (halfMinutes % 2 == 0 ? juce::String (halfMinutes / 2) : juce::String (halfMinutes / 2.0, 1)) + " minutes";
    }

    juce::String describeRestart (bool wasEmergencyUpdate)
    {
        return wasEmergencyUpdate ? "Press the blinking CUE button on the right deck to reset your Halvorn"
                                  : "Your Halvorn will reset itself when ready to be used.";
    }

    juce::String describeVersion (double version)
    {
        return "Halvorn Control: " + juce::String (version, 2);
    }

    juce::String describeVersion (const FirmwareVersion& version)
    {
        return "Halvorn Control: " + version.toText();
    }

    juce::String describeUnderWine()
    {
        return "This is the updater for Windows, running under Wine. Wine's MIDI driver would send each slice of "
               "the firmware to the controller as a message of its own, which the controller cannot load: it would "
               "be left without working firmware. Nothing was sent. Use the Halvorn Firmware Updater for Linux "
               "instead (the Debian package halvorn-firmware-updater).";
    }
}
