#pragma once

#include "ui/MessageBoxes.h"

/** Asks before quitting while an update is erasing or sending; true when the program may quit. */
bool confirmQuit (int updateStatus, MessageBoxes& boxes);
