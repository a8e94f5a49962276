/*
 * Turns the states of an update, and the names of whatever else is connected to the controller,
 * into sentences for the user. The functions build their strings from their arguments alone and
 * share no state, so they can be called in any order. The names of ports, clients and programs
 * pass through PrintableText before they enter a text. The advice on other senders is built in
 * layers: the list is split by kind, each kind present becomes one clause, and the clauses are
 * then joined for the status line or the terminal.
 */
#include "ui/UpdateTexts.h"

#include "engine/ApplicationEngine.h"
#include "midi/PrintableText.h"

namespace UpdateTexts
{
    // The status comes as a plain int, so a value without a case here still compiles and yields an
    // empty string. A status added to the engine needs its own case to be shown.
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
            // The only wait whose words depend on the kind of update: a normal run expects the
            // controller to return by itself, an emergency run expects one started in recovery
            // mode.
            case ApplicationEngine::deviceNotListed:
                return isEmergencyUpdate ? "Waiting for the controller in recovery mode"
                                         : "Waiting for the controller to come back";
            case ApplicationEngine::deviceBusy:
                return "Waiting: close other programs that use the controller";
            case ApplicationEngine::severalListed:
                return "Waiting: a second Halvorn is connected; unplug all but the one being updated";
            case ApplicationEngine::checkingRecoveryMode:
                return "Checking that the controller is in its recovery mode; nothing is sent until it is";
            default:
                return {};
        }
    }

    // Expects names that are already quoted and escaped, and adds only the separators. An empty
    // list gives an empty string.
    static juce::String joinNames (const juce::StringArray& quotedNames)
    {
        juce::String text;

        // The first name is tested before the last, so a single name gets no " and ". With three,
        // i = 1 takes ", " and i = 2 takes " and ": "A", "B" and "C".
        for (int i = 0; i < quotedNames.size(); ++i)
            text << (i == 0 ? "" : (i == quotedNames.size() - 1 ? " and " : ", ")) << quotedNames[i];

        return text;
    }

    juce::String listNames (const juce::StringArray& names)
    {
        juce::StringArray quoted;

        for (const auto& name : names)
            quoted.add (PrintableText::quote (name));

        return joinNames (quoted);
    }

    /** The client's name, and the program's where it tells more: "Deck Mixer" (program "mixxx"). */
    static juce::String listSenders (const OtherSenders& senders, bool withProgramNames)
    {
        juce::StringArray named;

        // The program's name is added only when asked for and known; an empty one would leave
        // empty quotes in the brackets.
        for (const auto& sender : senders)
            named.add (PrintableText::quote (sender.clientName)
                       + (withProgramNames && sender.programName.isNotEmpty() ? " (program " + PrintableText::quote (sender.programName) + ")"
                                                                              : juce::String()));

        return joinNames (named);
    }

    // Keeps the order of the given list, so names appear in the text in the order the senders were
    // found in it.
    static OtherSenders ofKind (const OtherSenders& senders, OtherSender::Kind kind)
    {
        OtherSenders found;

        for (const auto& sender : senders)
            if (sender.kind == kind)
                found.add (sender);

        return found;
    }

    // Compares counts, so it also holds for an empty list; describeOtherSenders therefore expects
    // at least one sender.
    static bool areAllPrograms (const OtherSenders& senders)
    {
        return ofKind (senders, OtherSender::Kind::program).size() == senders.size();
    }

    /** One clause a kind, each naming its senders; the programs' begins "close". */
    static juce::StringArray getAdvice (const OtherSenders& senders)
    {
        // Programs must stay first. Their clause alone begins in lower case, so it can follow
        // "Waiting: " directly, while the later clauses begin with a quoted name and read
        // correctly after a full stop.
        juce::StringArray advice;

        if (const auto programs = ofKind (senders, OtherSender::Kind::program); ! programs.isEmpty())
            advice.add ("close " + listSenders (programs, true));

        // Its clients are named after the server; the program behind them is the one to close.
        if (const auto servers = ofKind (senders, OtherSender::Kind::soundServer); ! servers.isEmpty())
            advice.add (listSenders (servers, false) + (servers.size() == 1 ? " is" : " are")
                        + " the desktop's sound server (PipeWire), passing on MIDI for a program: close music and DJ programs, "
                          "and it lets go within seconds");

        if (const auto bridges = ofKind (senders, OtherSender::Kind::jackBridge); ! bridges.isEmpty())
            advice.add (listSenders (bridges, false) + (bridges.size() == 1 ? " is" : " are")
                        + " JACK's MIDI bridge: stop it with a2j_control --stop, or close the JACK control program or "
                          "terminal that started it");

        return advice;
    }

    juce::String adviseOnOtherSenders (const OtherSenders& senders)
    {
        auto advice = getAdvice (senders);

        // Changes only the programs' clause, "close" to "Close"; the others begin with a quotation
        // mark, which has no upper case.
        for (auto& sentence : advice)
            sentence = sentence.substring (0, 1).toUpperCase() + sentence.substring (1);

        return advice.joinIntoString (". ");
    }

    juce::String describeOtherSenders (const OtherSenders& senders, bool runWaits)
    {
        // Counts the whole list, which is right only where all senders are programs; for mixed
        // kinds, getAdvice chooses "is" or "are" for each kind by itself.
        const auto one = senders.size() == 1;

        // Programs alone: the shortest words, which fit the status line best.
        if (areAllPrograms (senders))
        {
            if (runWaits)
                return "Waiting: close " + listSenders (senders, true) + ", connected to your Halvorn. The update starts once "
                     + (one ? "it has" : "they have") + " gone";

            return "Close " + listSenders (senders, true) + ": " + (one ? "it" : "they") + " connected to your Halvorn during the "
                 "update. The update goes on";
        }

        // Uses the clauses as they are, because the first one follows a colon; the text below
        // begins a sentence and so takes the capitalised form.
        if (runWaits)
            return "Waiting: " + getAdvice (senders).joinIntoString (". ");

        return adviseOnOtherSenders (senders) + ". The update goes on";
    }

    juce::String describeSeveralControllers()
    {
        return "Several Halvorns are connected: unplug all but the one to update";
    }

    // The heading and the two steps common to both lists. Callers get their own copy and append
    // step 3, so a step added here means renumbering theirs.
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

    juce::String describeLoadersUpdate()
    {
        return "Your Halvorn is connected but reports no version: after the error it waits in its loader for new "
               "firmware, which it takes only as an emergency update.\n\n"
               "Press OK to send it now. Once it is complete, your Halvorn resets itself; if the CUE button on the "
               "right deck blinks instead, press it.";
    }

    juce::String describeNotInRecoveryMode (const juce::String& reportedVersion)
    {
        return "Not started: your Halvorn reports " + reportedVersion + ", so it is not in its recovery mode. Nothing was sent";
    }

    juce::String describeLockUnusable (const juce::String& problem)
    {
        // The problem is escaped because it names something found on the computer. It should come
        // without a full stop, since one follows it here.
        return "The lock that keeps other copies of this updater from sending to the controller during an update "
               "cannot be used: " + PrintableText::escape (problem) + ". Without it another copy could break the firmware "
               "in the middle, so no update starts. Nothing was sent. Have the computer's administrator remove "
               "what stands in the lock's place, then try again.";
    }

    juce::String describeWait (int waitMs)
    {
        // Whole minutes are told in minutes, all else in seconds with the rest cut off: 120000
        // gives "2 minutes", 90000 "90 seconds", 1500 "1 second". Zero counts as whole minutes and
        // gives "0 minutes".
        const auto inMinutes = waitMs % 60000 == 0;
        const auto count = inMinutes ? waitMs / 60000 : waitMs / 1000;
        return juce::String (count) + (inMinutes ? " minute" : " second") + (count == 1 ? "" : "s");
    }

    juce::String describeDuration (double durationMs)
    {
        // Whole seconds under a minute, and half minutes above, as the waits are told.
        if (durationMs < 59500.0)
            return describeWait (juce::jmax (1, juce::roundToInt (durationMs / 1000.0)) * 1000);

        // Rounds to the nearest half minute: 130000 / 30000 = 4.33 becomes 4, an even count, and
        // so "2 minutes".
        const auto halfMinutes = juce::roundToInt (durationMs / 30000.0);

        if (halfMinutes % 2 == 0)
            return describeWait (halfMinutes * 30000);

        // An odd count ends in a half: 150000 ms gives 5, hence "2.5 minutes". The count is at
        // least 3 here, so the plural always fits.
        return juce::String (halfMinutes / 2.0, 1) + " minutes";
    }

    juce::String describeRestart (bool wasEmergencyUpdate)
    {
        return wasEmergencyUpdate ? "Press the blinking CUE button on the right deck to reset your Halvorn"
                                  : "Your Halvorn will reset itself when ready to be used.";
    }

    juce::String describeLoadersRestart()
    {
        return "Your Halvorn will reset itself when ready to be used. If the CUE button on the right deck blinks "
               "instead, press it to reset your Halvorn.";
    }

    juce::String describeVersion (double version)
    {
        // Two decimals are always written, so 1.5 reads "1.50"; a third decimal is rounded away,
        // which is why comparing versions needs the overload below.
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
