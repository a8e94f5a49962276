#include "app/ParentConsole.h"

namespace ParentConsole
{
    // A program started from a terminal on Linux or macOS writes to that terminal already.
    void attach() {}
}
