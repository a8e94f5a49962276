#include "platform/linux/ProcessName.h"
#include "midi/Utf8Text.h"
#include "support/MessageLoop.h"
#include "support/SpawnedProcess.h"

#include <gtest/gtest.h>

#include <unistd.h>

// The kernel's name of a process: the file it was started from, cut at 15 bytes, any bytes at all.
TEST (ProcessName, ReadsWhatTheKernelCallsAProcessSafelyAndNothingForOneThatIsNotThere)
{
    EXPECT_EQ (ProcessName::read ((int) getpid()),
               juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName().substring (0, ProcessName::maxBytes));

    // A program started through a link whose name begins with a terminal's escape sequences,
    // holds a byte that is not UTF-8 and is longer than the kernel keeps.
    const std::string linkName = "\x1b[2K\rDeck\x07\xff"
                                 "Mixer and more";
    const auto folder = juce::File::createTempFile ("names");
    ASSERT_TRUE (folder.createDirectory());
    const auto link = folder.getFullPathName().toStdString() + "/" + linkName;
    ASSERT_EQ (::symlink ("/bin/sleep", link.c_str()), 0);

    const auto expected = Utf8Text::toString (linkName.substr (0, ProcessName::maxBytes).c_str());
    ASSERT_TRUE (expected.startsWith ("\x1b[2K\rDeck\x07"));
    ASSERT_TRUE (expected.containsChar (0xfffd));

    {
        SpawnedProcess sleeper ({ link, "30" });
        ASSERT_TRUE (sleeper.hasStarted());

        // Until its exec the child still carries this process's name.
        EXPECT_TRUE (MessageLoop::waitFor ([&]
                                           { return ProcessName::read (sleeper.getProcessId()) == expected; },
                                           5000.0, false))
            << ProcessName::read (sleeper.getProcessId());
    }

    folder.deleteRecursively();

    // The sequencer gives -1 for its own clients and 0 for a process outside our namespace.
    for (const auto pid : { -1, 0, 0x7fffffff })
        EXPECT_EQ (ProcessName::read (pid), "") << pid;
}
