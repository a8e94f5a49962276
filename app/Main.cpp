/*
 * Hands the application class to the macro that starts the program.
 */
#include "app/HalvornFirmwareUpdaterApplication.h"
#include "app/ProgramEntry.h"

HALVORN_START_APPLICATION (HalvornFirmwareUpdaterApplication)
