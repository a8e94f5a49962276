#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/** A program run as a child process where juce::ChildProcess falls short: its arguments are
    raw bytes (not text), it can be sent a signal, a death by a signal is told apart from an
    exit code, and it can be started in surroundings that a user's session may give it: a
    file-size limit, a start folder given by a descriptor (whatever its path's length, or
    removed since), stdout or stderr going to a pipe that nobody reads. Its stdout and stderr
    go together to a file of its own, or, under a file-size limit (which would cut that file
    short), to a pipe that this object drains. A child still running at the end is killed.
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

    struct Surroundings
    {
        std::vector<std::string> set;        // NAME=value entries in place of this process's NAME
        std::vector<std::string> unset;      // names left out of this process's environment
        std::optional<rlim_t> fileSizeLimit; // ulimit -f, soft and hard
        int folder = -1;                     // a descriptor of the folder to start in
        int unreadStream = -1;               // STDOUT_FILENO or STDERR_FILENO, to a pipe nobody reads
    };

    /** Starts the program (the first argument, a path) with the environment of this process,
        less the names in unset, plus the NAME=value entries in set.
    */
    SpawnedProcess (const std::vector<std::string>& arguments,
                    const std::vector<std::string>& set = {},
                    const std::vector<std::string>& unset = {})
        : SpawnedProcess (arguments, Surroundings { set, unset, {}, -1, -1 })
    {
    }

    SpawnedProcess (const std::vector<std::string>& arguments, const Surroundings& surroundings)
    {
        const auto argv = pointersTo (arguments);
        const auto environment = environmentFor (surroundings);
        const auto envp = pointersTo (environment);

        // Everything the child needs is made here: between fork and exec it may only call
        // what is safe in a process with other threads.
        int outputEnds[2] = { -1, -1 }, unread[2] = { -1, -1 };

        if (surroundings.fileSizeLimit.has_value())
        {
            if (pipe2 (outputEnds, O_CLOEXEC) != 0)
                return;

            outputPipe = outputEnds[0];
            fcntl (outputPipe, F_SETFL, O_NONBLOCK);
        }
        else
        {
            outputEnds[1] = ::open (output.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

            if (outputEnds[1] < 0)
                return;
        }

        if (surroundings.unreadStream >= 0)
        {
            if (pipe2 (unread, O_CLOEXEC) != 0)
            {
                ::close (outputEnds[1]);
                return;
            }

            ::close (unread[0]);
        }

        const auto limit = surroundings.fileSizeLimit;
        const auto folder = surroundings.folder;
        const auto unreadStream = surroundings.unreadStream;

        const auto child = fork();

        if (child == 0)
        {
            // A signal that this process ignores or blocks would stay so in the child: start it
            // as from a shell, with every signal at its default and none blocked.
            for (int s = 1; s < NSIG; ++s)
                std::signal (s, SIG_DFL);

            sigset_t none;
            sigemptyset (&none);
            sigprocmask (SIG_SETMASK, &none, nullptr);

            if (limit.has_value())
            {
                const rlimit fileSize { *limit, *limit };
                setrlimit (RLIMIT_FSIZE, &fileSize);
            }

            if (folder >= 0 && fchdir (folder) != 0)
                _exit (126);

            dup2 (outputEnds[1], STDOUT_FILENO);
            dup2 (outputEnds[1], STDERR_FILENO);

            if (unreadStream >= 0)
                dup2 (unread[1], unreadStream);

            execve (argv[0], argv.data(), envp.data());
            _exit (127);
        }

        ::close (outputEnds[1]);

        if (unread[1] >= 0)
            ::close (unread[1]);

        if (child > 0)
            pid = child;
    }

    ~SpawnedProcess()
    {
        if (isRunning())
        {
            ::kill (pid, SIGKILL);
            waitForEnd (10000);
        }

        if (outputPipe >= 0)
            ::close (outputPipe);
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
            // A child that fills the pipe would wait for it to be read.
            drainPipe();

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

    /** What it wrote to stdout and stderr so far, byte for byte. */
    std::string getRawOutput()
    {
        if (outputPipe >= 0)
        {
            drainPipe();
            return piped;
        }

        juce::MemoryBlock data;
        output.getFile().loadFileAsData (data);
        return std::string (data.begin(), data.end());
    }

    /** What it wrote to stdout and stderr so far, as text. */
    juce::String getOutput()
    {
        const auto raw = getRawOutput();
        return juce::String::fromUTF8 (raw.data(), (int) raw.size());
    }

private:
    static std::vector<std::string> environmentFor (const Surroundings& surroundings)
    {
        std::vector<std::string> environment;

        for (auto** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto name = entry.substr (0, entry.find ('='));
            auto keep = true;

            for (const auto& other : surroundings.set)
                keep = keep && other.substr (0, other.find ('=')) != name;

            for (const auto& other : surroundings.unset)
                keep = keep && other != name;

            if (keep)
                environment.push_back (entry);
        }

        environment.insert (environment.end(), surroundings.set.begin(), surroundings.set.end());
        return environment;
    }

    static std::vector<char*> pointersTo (const std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;

        for (const auto& s : strings)
            pointers.push_back (const_cast<char*> (s.c_str()));

        pointers.push_back (nullptr);
        return pointers;
    }

    void drainPipe()
    {
        char buffer[4096];

        for (ssize_t n; outputPipe >= 0 && (n = ::read (outputPipe, buffer, sizeof (buffer))) > 0;)
            piped.append (buffer, (size_t) n);
    }

    const juce::TemporaryFile output { ".txt" };
    pid_t pid = 0;
    int outputPipe = -1;
    std::string piped;
    std::optional<End> end;

    JUCE_DECLARE_NON_COPYABLE (SpawnedProcess)
};
