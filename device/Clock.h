#pragma once

#include <juce_core/juce_core.h>

/** The time that the program paces and bounds its waits by, in milliseconds from an arbitrary
    start: the computer's own unless something that runs on another is given in its place.
*/
class Clock
{
public:
    virtual ~Clock() = default;

    virtual double now() = 0;

    /** Returns once now() has reached the given time, at once when it has already. Meant for
        waits of a few milliseconds: it sleeps in steps on the computer's time, so a clock that
        does not run with the computer's gives its own.
    */
    virtual void waitUntil (double timeMs);

    /** The computer's high-resolution millisecond counter; lives as long as the program. */
    static Clock& getSystemClock();

private:
    /** Gives up the processor for part of the time that remains, as finely as the system's
        sleep allows: each system's own code defines it.
    */
    static void pauseWithin (double remainingMs);
};
