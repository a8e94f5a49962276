#pragma once

#include "support/ChildProcessRun.h"
#include "support/MessageLoop.h"
#include "support/SpawnedProcess.h"

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

/** A system bus of the test's own (dbus-daemon listening on a socket in a temporary folder),
    with Debian's python3-dbusmock playing logind on it (its logind template), and what the
    mock saw: the inhibitors that it holds now, and every Inhibit call that it was asked.

    The template's Inhibit keeps the reading end of a pipe and hands out the writing end: the
    inhibitor leaves its list when every copy of that end is closed, as logind's does. A silent
    logind is a plain mock whose Inhibit does not answer until answer() is called: it stands for
    a bus or a logind that is stuck.
*/
class MockLogind
{
public:
    struct Inhibitor
    {
        std::string what, who, why, mode;

        bool operator== (const Inhibitor& other) const
        {
            return what == other.what && who == other.who && why == other.why && mode == other.mode;
        }

        friend std::ostream& operator<< (std::ostream& out, const Inhibitor& i)
        {
            return out << "(" << i.what << ", " << i.who << ", " << i.why << ", " << i.mode << ")";
        }
    };

    enum class Logind
    {
        none,
        fromTemplate,
        silent
    };

    /** Why a bus (with logind on it, if asked) cannot be run here; nothing when it can. */
    static std::optional<std::string> whyUnavailable (bool withLogind = true)
    {
        if (! juce::File (daemonProgram).existsAsFile())
            return std::string ("dbus-daemon is not installed (scripts/setup.sh installs it)");

        if (withLogind && ChildProcessRun::run ({ pythonProgram, "-c", "import dbusmock" }).exitCode != 0)
            return std::string ("python3-dbusmock is not installed (scripts/setup.sh installs it)");

        return {};
    }

    /** Starts the bus, and logind's mock on it as asked; isRunning() says whether all of it
        came up.
    */
    explicit MockLogind (Logind logind = Logind::fromTemplate)
    {
        folder.createDirectory();
        daemon = std::make_unique<SpawnedProcess> (std::vector<std::string> { daemonProgram, "--session", "--nofork", "--nopidfile",
                                                                              "--address=" + address });

        if (! MessageLoop::waitFor ([this] { return connect() != nullptr; }, 10000, false))
            return;

        const std::vector<std::string> onTheBus { "DBUS_SYSTEM_BUS_ADDRESS=" + address };

        if (logind == Logind::fromTemplate)
        {
            mock = std::make_unique<SpawnedProcess> (std::vector<std::string> { pythonProgram, "-m", "dbusmock", "--template", "logind" },
                                                     onTheBus);

            if (! MessageLoop::waitFor ([this] { return listInhibitors().has_value(); }, 20000, false))
                return;
        }
        else if (logind == Logind::silent)
        {
            mock = std::make_unique<SpawnedProcess> (std::vector<std::string> { pythonProgram, "-m", "dbusmock", "--system",
                                                                                "org.freedesktop.login1", "/org/freedesktop/login1",
                                                                                "org.freedesktop.login1.Manager" },
                                                     onTheBus);

            if (! MessageLoop::waitFor ([this] { return inhibitCalls().has_value(); }, 20000, false))
                return;

            // Inhibit waits until the file appears, and then fails.
            const auto code = "while not os.path.exists ('" + answerFile.getFullPathName().toStdString() + "'):\n"
                              "    time.sleep (0.02)\n"
                              "raise dbus.exceptions.DBusException ('answered late', name = 'org.freedesktop.DBus.Error.Failed')";
            const auto bus = connect();

            if (bus == nullptr
                || sd_bus_call_method (bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                                       "AddMethod", nullptr, nullptr, "sssss", "org.freedesktop.login1.Manager", "Inhibit",
                                       "ssss", "h", code.c_str()) < 0)
                return;
        }

        running = true;
    }

    /** A silent logind answers its calls from now on. */
    void answer() const { answerFile.create(); }

    ~MockLogind()
    {
        mock = nullptr;
        daemon = nullptr;
        folder.deleteRecursively();
    }

    bool isRunning() const { return running; }

    /** What the mock printed, for a failure message. */
    juce::String describe() const
    {
        return "bus: " + (daemon != nullptr ? daemon->getOutput() : juce::String())
             + "\nlogind's mock: " + (mock != nullptr ? mock->getOutput() : juce::String());
    }

    /** The bus's address, as DBUS_SYSTEM_BUS_ADDRESS takes it. */
    const std::string& getAddress() const { return address; }

    /** The inhibitors that the mock holds now; nothing when it cannot be asked. */
    std::optional<std::vector<Inhibitor>> listInhibitors() const
    {
        const auto answer = call ("org.freedesktop.login1.Manager", "ListInhibitors", nullptr);

        if (answer == nullptr || sd_bus_message_enter_container (answer.get(), 'a', "(ssssuu)") < 0)
            return {};

        std::vector<Inhibitor> inhibitors;
        const char *what, *who, *why, *mode;
        uint32_t uid, pid;

        while (sd_bus_message_read (answer.get(), "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
            inhibitors.push_back ({ what, who, why, mode });

        return inhibitors;
    }

    /** Every Inhibit call that the mock was asked so far, with its arguments. */
    std::optional<std::vector<Inhibitor>> inhibitCalls() const
    {
        const auto answer = call ("org.freedesktop.DBus.Mock", "GetMethodCalls", "Inhibit");

        if (answer == nullptr || sd_bus_message_enter_container (answer.get(), 'a', "(tav)") < 0)
            return {};

        std::vector<Inhibitor> calls;

        while (sd_bus_message_enter_container (answer.get(), 'r', "tav") > 0)
        {
            uint64_t time = 0;
            std::vector<std::string> arguments;

            if (sd_bus_message_read (answer.get(), "t", &time) < 0 || sd_bus_message_enter_container (answer.get(), 'a', "v") < 0)
                return {};

            while (sd_bus_message_enter_container (answer.get(), 'v', "s") > 0)
            {
                const char* argument = nullptr;
                sd_bus_message_read (answer.get(), "s", &argument);
                arguments.emplace_back (argument != nullptr ? argument : "");
                sd_bus_message_exit_container (answer.get());
            }

            if (arguments.size() != 4 || sd_bus_message_exit_container (answer.get()) < 0 || sd_bus_message_exit_container (answer.get()) < 0)
                return {};

            calls.push_back ({ arguments[0], arguments[1], arguments[2], arguments[3] });
        }

        return calls;
    }

private:
    struct BusDeleter { void operator() (sd_bus* b) const { sd_bus_close_unref (b); } };
    struct MessageDeleter { void operator() (sd_bus_message* m) const { sd_bus_message_unref (m); } };
    using Bus = std::unique_ptr<sd_bus, BusDeleter>;
    using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

    static constexpr const char* daemonProgram = "/usr/bin/dbus-daemon";

    // Debian's own interpreter, which holds Debian's python3-dbusmock.
    static constexpr const char* pythonProgram = "/usr/bin/python3";

    Bus connect() const
    {
        sd_bus* bus = nullptr;

        if (sd_bus_new (&bus) < 0)
            return {};

        Bus owned (bus);

        if (sd_bus_set_address (bus, address.c_str()) < 0 || sd_bus_set_bus_client (bus, 1) < 0
            || sd_bus_set_method_call_timeout (bus, 5 * 1000 * 1000) < 0 || sd_bus_start (bus) < 0)
            return {};

        return owned;
    }

    /** Calls a method of logind's object on the mock, with one string argument or none. */
    Message call (const char* interface, const char* method, const char* argument) const
    {
        const auto bus = connect();

        if (bus == nullptr)
            return {};

        sd_bus_message* answer = nullptr;
        const auto result = argument != nullptr
            ? sd_bus_call_method (bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1", interface, method, nullptr, &answer, "s", argument)
            : sd_bus_call_method (bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1", interface, method, nullptr, &answer, "");

        Message owned (answer);
        return result < 0 ? Message() : std::move (owned);
    }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getNonexistentChildFile ("halvorn-bus-", "", false);
    const std::string address = "unix:path=" + folder.getChildFile ("bus").getFullPathName().toStdString();
    const juce::File answerFile = folder.getChildFile ("answer");
    std::unique_ptr<SpawnedProcess> daemon, mock;
    bool running = false;
};

/** Points the system bus of everything in this process at the given address while it lives. */
class ScopedSystemBusAddress
{
public:
    explicit ScopedSystemBusAddress (const std::string& address)
    {
        if (const auto* old = std::getenv (name))
            previous = old;

        setenv (name, address.c_str(), 1);
    }

    ~ScopedSystemBusAddress()
    {
        if (previous.has_value())
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }

private:
    static constexpr const char* name = "DBUS_SYSTEM_BUS_ADDRESS";
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedSystemBusAddress)
};
