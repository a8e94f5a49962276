#include "device/UpdateAvailability.h"

namespace UpdateAvailability
{
    std::optional<bool> isUpdateAvailable (const FirmwareVersion& reportedVersion)
    {
        if (! reportedVersion.known)
            return std::nullopt;

        // By the bytes: 01 00 32 reads as the same number as the built-in 01 00 05.
        return ! reportedVersion.isBuiltIn();
    }
}
