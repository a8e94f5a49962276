#include "app/HalvornFirmwareUpdaterApplication.h"

START_JUCE_APPLICATION (HalvornFirmwareUpdaterApplication)
