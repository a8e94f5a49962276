#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** One update at a time on the computer. While one copy of the program updates the controller,
    from its first message to the end of the wait for the controller's return, no other copy
    may send anything to a controller: a single message between two slices breaks the image.

    Every copy holds its own UpdateLock, and the locks of all copies meet in one object of the
    operating system that it lets go of when its holder ends, however it ends, so a copy that
    crashed or was killed never leaves the controller locked. A run holds the lock whole; every
    other send holds it shared for as long as the send lasts, so an update cannot start in the
    middle of one, and none can start during an update.

    Where the system's object cannot be used (someone put something else in its place), no
    update starts: a second copy's identity requests would land between the slices. Sends go on
    as they would without the lock, since no copy can update meanwhile; stderr gets one line that
    says so, and getProblem tells the run why. The MIDI manager calls it under its own lock.
*/
class UpdateLock
{
public:
    virtual ~UpdateLock() = default;

    /** Takes the lock whole for an update. False when another copy's update holds it, and when
        the lock cannot be used (getProblem says why). Waits only briefly, for the sends of other
        copies to end; true at once while already held.
    */
    virtual bool holdForUpdate() = 0;

    /** Why the last holdForUpdate could not use the lock at all; empty when it could. */
    virtual juce::String getProblem() const { return {}; }

    /** Lets an update's hold go; does nothing while none is held. */
    virtual void releaseUpdate() = 0;

    /** Before a send: true when it may go, and endSend must follow it; false while another
        copy's update runs.
    */
    virtual bool beginSend() = 0;
    virtual void endSend() = 0;

    /** True while another copy's update holds the lock. */
    virtual bool isHeldElsewhere() = 0;

    /** The computer's lock, shared by every copy of the program under every user: each system
        defines it in its folder of platform/.
    */
    static std::unique_ptr<UpdateLock> createNative();

    /** A lock that no other copy sees, for a MIDI system that reaches no real controller (the
        emulated one of the demo and the tests).
    */
    static std::unique_ptr<UpdateLock> createUnshared();

protected:
    /** The one line on stderr that says why no update can start. */
    static void reportUnusable (const juce::String& reason);
};
