#pragma once

/** The rule that spaces the slices of an image. The controller writes its flash between two
    slices, so a slice never goes sooner than the interval after the previous slice's send
    returned (the first, an interval after the run's start). A tick that comes late carries its
    lateness into the next interval and nothing is made up: after a stall one slice goes at
    once, and the interval holds from its send.

    It keeps no timer and reads no clock: the sender tells it the times and does as it answers.
*/
class SlicePace
{
public:
    explicit SlicePace (double intervalMs);

    /** What a packet tick does. */
    struct Step
    {
        enum Action
        {
            sendNow,
            waitThenSend, // wait on the spot until sendAtMs, then send
            tickAgain     // send nothing: arm the timer for tickAgainInMs
        };

        Action action;
        double sendAtMs = 0.0;
        int tickAgainInMs = 0;
    };

    /** The step for a tick that began at tickMs, the interval running from sinceMs: the return
        of the previous slice's send, or the run's start.
    */
    Step atTick (double sinceMs, double tickMs) const;

    /** The period to arm the packet timer with at a tick that began at tickMs, for the slice due
        an interval after sinceMs; at least a millisecond.
    */
    int timerPeriodMs (double sinceMs, double tickMs) const;

    double getIntervalMs() const { return intervalMs; }

    /** A tick that comes at most this long before its slice is due waits for it on the spot; an
        earlier one is put off. More than the timer's earliness (see timerPeriodMs), so that a
        tick armed for a slice finds it due within this bound.
    */
    static constexpr double maxWaitInTickMs = 4.0;

private:
    double intervalMs;
};
