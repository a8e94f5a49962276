#pragma once

namespace ApplicationTexts
{
    constexpr auto applicationName = "Halvorn Firmware Updater";
    constexpr auto applicationVersion = "1.0.7";
}
