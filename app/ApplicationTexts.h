#pragma once

namespace ApplicationTexts
{
    constexpr auto applicationName = "Halvorn Firmware Updater";
    constexpr auto applicationVersion = "1.0.7";

    /** What the quit guard says while an update runs, in its box and in the terminal. */
    constexpr auto quitGuardMessage = "Update in progress. Exiting the application while an update is in progress "
                                      "will leave the Halvorn in an unusable state.";

    /** The quit guard box's buttons: the one that quits, and the one that Return and Escape answer. */
    constexpr auto quitAnywayButton = "Quit Anyway";
    constexpr auto keepUpdatingButton = "Keep Updating";
}
