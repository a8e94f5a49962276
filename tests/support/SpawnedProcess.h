#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/** A program run as a child process where juce::ChildProcess falls short: its arguments are
    raw bytes (not text), it can be sent a signal, and a death by a signal is told apart from an
    exit code. Its stdout and stderr go together to a file of its own. A child still running at
    the end is killed.
*/
class SpawnedProcess
{
public:
    struct End
    {
        int exitCode = -1; // when it exited
        int signal = 0;    // when a signal ended it

        juce::String describe() const
        {
            return signal != 0 ? "killed by signal " + juce::String (signal) : "exit code " + juce::String (exitCode);
        }
    };

    /** Starts the program (the first argument, a path) with the environment of this process,
        less the names in unset, plus the NAME=value entries in set.
    */
    SpawnedProcess (const std::vector<std::string>& arguments,
                    const std::vector<std::string>& set = {},
                    const std::vector<std::string>& unset = {})
    {
        std::vector<std::string> environment;

        for (auto** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto name = entry.substr (0, entry.find ('='));
            auto keep = true;

            for (const auto& other : set)
                keep = keep && other.substr (0, other.find ('=')) != name;

            for (const auto& other : unset)
                keep = keep && other != name;

            if (keep)
                environment.push_back (entry);
        }

        environment.insert (environment.end(), set.begin(), set.end());

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, output.getFile().getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);

        // A signal that this process ignores or blocks would stay so in the child: start it
        // with the default dispositions and no mask.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        sigset_t all, none;
        sigfillset (&all);
        sigemptyset (&none);
        posix_spawnattr_setsigdefault (&attributes, &all);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        const auto argv = pointersTo (arguments);
        const auto envp = pointersTo (environment);

        if (posix_spawn (&pid, arguments[0].c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
            pid = 0;

        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
    }

    ~SpawnedProcess()
    {
        if (isRunning())
        {
            ::kill (pid, SIGKILL);
            waitForEnd (10000);
        }
    }

    bool hasStarted() const { return pid != 0; }

    pid_t getProcessId() const { return pid; }

    bool isRunning() { return hasStarted() && ! waitForEnd (0).has_value(); }

    bool sendSignal (int signal) const { return hasStarted() && ::kill (pid, signal) == 0; }

    /** How it ended, once it has; nothing if it still runs after the timeout. */
    std::optional<End> waitForEnd (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

        while (! end.has_value() && hasStarted())
        {
            int status = 0;

            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                End e;

                if (WIFEXITED (status))
                    e.exitCode = WEXITSTATUS (status);
                else if (WIFSIGNALED (status))
                    e.signal = WTERMSIG (status);

                end = e;
                break;
            }

            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                break;

            juce::Thread::sleep (5);
        }

        return end;
    }

    /** What it wrote to stdout and stderr so far. */
    juce::String getOutput() const { return output.getFile().loadFileAsString(); }

private:
    static std::vector<char*> pointersTo (const std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;

        for (const auto& s : strings)
            pointers.push_back (const_cast<char*> (s.c_str()));

        pointers.push_back (nullptr);
        return pointers;
    }

    const juce::TemporaryFile output { ".txt" };
    pid_t pid = 0;
    std::optional<End> end;

    JUCE_DECLARE_NON_COPYABLE (SpawnedProcess)
};
