#include "platform/linux/LogindKeepAwake.h"

#include <cstring>

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace
{
    // "idle": the system does not go to sleep on its own while the user is away; "sleep": a
    // suspend asked for while the lock is held is refused, unless the one asking may override it.
    constexpr const char* what = "sleep:idle";
    constexpr const char* mode = "block";
}

LogindKeepAwake::LogindKeepAwake() = default;

LogindKeepAwake::~LogindKeepAwake()
{
    release();
}

void LogindKeepAwake::hold()
{
    if (inhibitorFd >= 0 || bus != nullptr)
        return;

    // The address comes from DBUS_SYSTEM_BUS_ADDRESS, or is the system's usual socket. The
    // connection is made at once: a socket that is not there fails here.
    if (const auto result = sd_bus_open_system (&bus); result < 0)
    {
        bus = nullptr;
        reportNotHeld ("no system bus (" + juce::String (std::strerror (-result)) + ")");
        return;
    }

    const auto result = sd_bus_call_method_async (bus, &request,
                                                  "org.freedesktop.login1",
                                                  "/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager",
                                                  "Inhibit",
                                                  [] (sd_bus_message* answer, void* self, sd_bus_error*)
                                                  {
                                                      static_cast<LogindKeepAwake*> (self)->takeAnswer (answer);
                                                      return 0;
                                                  },
                                                  this,
                                                  "ssss", what, who, why, mode);

    if (result < 0)
    {
        reportNotHeld ("the request to logind could not be sent (" + juce::String (std::strerror (-result)) + ")");
        closeBus();
        return;
    }

    startTimer (answerTimeoutMs);
    processBus();
}

void LogindKeepAwake::release()
{
    if (inhibitorFd >= 0)
    {
        ::close (inhibitorFd);
        inhibitorFd = -1;
    }

    // A request still on its way: logind's descriptor then closes with the connection.
    closeBus();
}

void LogindKeepAwake::processBus()
{
    while (bus != nullptr && ! isAnswered)
    {
        const auto result = sd_bus_process (bus, nullptr);

        if (result < 0)
        {
            reportNotHeld ("the system bus went away (" + juce::String (std::strerror (-result)) + ")");
            closeBus();
            return;
        }

        if (result == 0)
            break;
    }

    // The lock, once held, lives in its descriptor alone: the connection is not needed.
    if (isAnswered)
    {
        closeBus();
        return;
    }

    if (bus == nullptr)
        return;

    const auto events = sd_bus_get_events (bus);
    const auto fd = sd_bus_get_fd (bus);

    if (events < 0 || fd < 0)
    {
        reportNotHeld ("the system bus cannot be watched");
        closeBus();
        return;
    }

    watchBus (fd, (short) events);
}

void LogindKeepAwake::watchBus (int fd, short events)
{
    if (fd == watchedFd && events == watchedEvents)
        return;

    if (watchedFd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (watchedFd);

    watchedFd = fd;
    watchedEvents = events;
    juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { processBus(); }, events);
}

void LogindKeepAwake::closeBus()
{
    stopTimer();

    if (watchedFd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (watchedFd);

    watchedFd = -1;
    watchedEvents = 0;
    isAnswered = false;

    // The request holds a reference to the connection: it goes first.
    request = sd_bus_slot_unref (request);
    bus = sd_bus_close_unref (bus);
}

void LogindKeepAwake::timerCallback()
{
    reportNotHeld ("logind did not answer within " + juce::String (answerTimeoutMs / 1000) + " s");
    closeBus();
}

void LogindKeepAwake::takeAnswer (sd_bus_message* answer)
{
    isAnswered = true;

    if (const auto* error = sd_bus_message_get_error (answer); error != nullptr)
    {
        reportNotHeld (juce::String (error->message != nullptr ? error->message : error->name));
        return;
    }

    // The descriptor belongs to the answer, which closes it when it goes: a copy of our own.
    int fd = -1;

    if (sd_bus_message_read (answer, "h", &fd) < 0 || (inhibitorFd = ::fcntl (fd, F_DUPFD_CLOEXEC, 3)) < 0)
    {
        inhibitorFd = -1;
        reportNotHeld ("logind's answer held no lock");
    }
}

// Chosen by the build: this folder is compiled only on Linux.
std::unique_ptr<KeepAwake> KeepAwake::createNative()
{
    return std::make_unique<LogindKeepAwake>();
}
