#pragma once

#include <optional>

/** Whether a controller needs the built-in firmware, judged by the version it reported: the one
    place where the program decides that a controller is up to date.
*/
namespace UpdateAvailability
{
    /** True when it reported any other version (older or newer), false when it reported the
        built-in one; nothing while no version is known (0.0: none reported yet, or in its
        recovery mode).
    */
    std::optional<bool> isUpdateAvailable (double reportedVersion);
}
