#pragma once

#include "engine/KeepAwake.h"

#include <juce_events/juce_events.h>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

/** Linux: an inhibitor lock of systemd-logind against sleep and idle, in "block" mode, taken on
    the system bus (org.freedesktop.login1.Manager.Inhibit). logind hands back a file descriptor
    and keeps the lock for as long as any copy of it is open: release() closes it.

    The request goes out without waiting: the answer is read when the bus's socket has data, on
    the message loop, so a slow or stuck bus never holds up the transfer. An answer that has not
    come within answerTimeoutMs is given up on. Without a system bus, without logind, or when
    logind refuses, the update runs unlocked and stderr gets one line saying so.
*/
class LogindKeepAwake : public KeepAwake,
                        private juce::Timer
{
public:
    LogindKeepAwake();
    ~LogindKeepAwake() override;

    void hold() override;
    void release() override;

    static constexpr int answerTimeoutMs = 5000;

private:
    void processBus();
    void watchBus (int fd, short events);
    void closeBus();
    void timerCallback() override;

    void takeAnswer (sd_bus_message* answer);

    sd_bus* bus = nullptr;
    sd_bus_slot* request = nullptr;
    int watchedFd = -1;
    short watchedEvents = 0;
    int inhibitorFd = -1;
    bool isAnswered = false;

    JUCE_DECLARE_NON_COPYABLE (LogindKeepAwake)
};
