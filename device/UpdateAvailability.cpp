#include "device/UpdateAvailability.h"

#include "device/BuiltInFirmware.h"

#include <cmath>

namespace UpdateAvailability
{
    std::optional<bool> isUpdateAvailable (double reportedVersion)
    {
        if (reportedVersion == 0.0)
            return std::nullopt;

        // Both come from the same three bytes' text: any other version differs by 0.001 at least.
        return std::abs (reportedVersion - BuiltInFirmware::version) >= 1.0e-6;
    }
}
