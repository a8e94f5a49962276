#pragma once

#include "ui/MessageBoxes.h"

/** Asks before quitting while an update is erasing or sending, and calls back with the answer:
    at once with ok when nothing is being written. The answer is replaced when the update ends
    while the question is open: the box that says how it ended takes the question's place.
*/
void confirmQuit (int updateStatus, MessageBoxes& boxes, std::function<void (MessageBoxes::Answer)> onAnswer);
