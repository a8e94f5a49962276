#pragma once

#include "device/FirmwareVersion.h"
#include "midi/OtherSender.h"

#include <juce_core/juce_core.h>

/** The words the program shows a user about an update, in its window and in the terminal alike. */
namespace UpdateTexts
{
    /** The status line's words for an ApplicationEngine::UpdateStatus; empty while idle. */
    juce::String describeStatus (int updateStatus);

    /** What a run waits for before its first slice, and what the user can do about it, for an
        ApplicationEngine::PortWait; empty when it does not wait.
    */
    juce::String describePortWait (int portWait, bool isEmergencyUpdate);

    /** Names as the user reads them, each in quotes: "A", "A" and "B", "A", "B" and "C". Each
        is escaped (PrintableText): these are names that the system or other programs chose.
    */
    juce::String listNames (const juce::StringArray& names);

    /** Other programs connected to send to the controller's port, as the user can know them, and
        what to do about each kind, one sentence a kind, without the last full stop: close the
        programs; close the music and DJ programs that use the desktop's sound server, which then
        lets go; stop JACK's MIDI bridge. The window and the terminal both say it so.
    */
    juce::String adviseOnOtherSenders (const OtherSenders& senders);

    /** What the status line says about other programs connected to send to the controller's
        port: before the run's first message it waits for them to go; after it, it goes on.
    */
    juce::String describeOtherSenders (const OtherSenders& senders, bool runWaits);

    /** What the window says when more than one controller is connected. */
    juce::String describeSeveralControllers();

    /** How to start the controller in its recovery mode, one step a line. The last step is what
        the window's box asks; the terminal asks it its own way.
    */
    juce::StringArray getEmergencyInstructions();

    /** The same steps for a user who is told to start an emergency update, not asked to go on
        with one: the last step says how to begin it in the window.
    */
    juce::StringArray getEmergencyAdvice();

    /** The question before an update of a controller that a failed update left in its loader:
        it is listed but reports no version, and takes the image only as an emergency update.
    */
    juce::String describeLoadersUpdate();

    /** The status line's words after an emergency update was refused because the controller
        still reports the given version: its firmware runs, so it is not in its recovery mode.
    */
    juce::String describeNotInRecoveryMode (const juce::String& reportedVersion);

    /** Why no update starts when the computer's update lock cannot be used at all, and what to
        do: the given problem names what stands in the lock's place.
    */
    juce::String describeLockUnusable (const juce::String& problem);

    /** A wait as the user reads it: "20 seconds", "2 minutes". */
    juce::String describeWait (int waitMs);

    /** How long something takes, as the user reads it after "about": whole seconds under a
        minute, half minutes above: "15 seconds", "2.5 minutes".
    */
    juce::String describeDuration (double durationMs);

    /** What the completion box says the controller does next. */
    juce::String describeRestart (bool wasEmergencyUpdate);

    /** The same after the image went to a controller that a failed update left in its loader:
        entered by the update-mode command, it resets itself; started in its recovery mode by
        hand meanwhile, it waits for its CUE button. Which one it is cannot be told from here.
    */
    juce::String describeLoadersRestart();

    /** Why the Windows program under Wine starts no update, normal or emergency, and what to
        use instead: the message of the window's box, and the terminal's line after its first
        words. The box's title is underWineTitle.
    */
    juce::String describeUnderWine();
    inline const char* const underWineTitle = "Update Not Possible Under Wine";

    /** The firmware version as the window shows it: "Halvorn Control: 1.05". */
    juce::String describeVersion (double version);

    /** A version as its bytes' own text: "Halvorn Control: 1.050" for a version that the
        number would show as 1.05. For telling the user that two versions differ.
    */
    juce::String describeVersion (const FirmwareVersion& version);

    /** A controller that is not back may wait in its loader for its CUE button: one that was
        started in its recovery mode by hand during the update took the image that way.
    */
    inline const char* const cueMayBlink = "If the CUE button on the right deck blinks, press it: your Halvorn may be waiting for it, "
                                           "and is confirmed once it comes back.";

    /** Why this copy sends nothing while another copy of the program updates a controller. */
    inline const char* const anotherUpdateRunning = "Another copy of the updater is updating the controller.";

    /** What to do about it. */
    inline const char* const waitForTheOtherUpdate = "Wait until it has finished, then try again.";
}
