#pragma once

/** A windowed Windows program has no console of its own: what it prints for --help, --version
    or a faulty argument would go nowhere. This attaches its standard output and error to the
    console of the program that started it (a command prompt), where they have no other place
    to go; output redirected to a file or a pipe stays where it is. Elsewhere it does nothing.

    Attached, the program shares that console's Ctrl+C, Ctrl+Break and closing with the command
    prompt: QuitSignals answers them.
*/
namespace ParentConsole
{
    void attach();
}
