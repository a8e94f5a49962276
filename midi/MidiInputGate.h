#pragma once

#include <juce_core/juce_core.h>

/** Lets an input's deliveries through between open() and close(), and makes close() wait for a
    delivery in progress: once close() returns, no delivery runs or will run.

    The framework's input stop only raises a flag on some platforms, and a callback already
    under way goes on; the port manager must know that none is left before it lets its
    listeners go.
*/
class MidiInputGate
{
public:
    MidiInputGate() = default;

    void open()
    {
        const juce::ScopedLock sl (lock);
        isOpen = true;
    }

    void close()
    {
        const juce::ScopedLock sl (lock);
        isOpen = false;
    }

    /** Runs the delivery if the gate is open, holding it open until the delivery returns. */
    template <typename Delivery>
    void pass (Delivery&& delivery)
    {
        const juce::ScopedLock sl (lock);

        if (isOpen)
            delivery();
    }

private:
    juce::CriticalSection lock;
    bool isOpen = false;

    JUCE_DECLARE_NON_COPYABLE (MidiInputGate)
};
