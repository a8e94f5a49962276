// The lock that lets one copy of the program update at a time: the file lock itself against
// other processes (flock(1) stands for another copy), the things others may plant in its
// place, and the engine and the terminal in front of the emulated controller while another
// process holds it.

#include "app/TerminalSession.h"
#include "engine/UpdateConfirmation.h"
#include "midi/ControllerPortNames.h"
#include "platform/posix/FileUpdateLock.h"
#include "support/ShortenedClock.h"
#include "support/SpawnedProcess.h"
#include "support/UpdateRig.h"

#include <gtest/gtest.h>

#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** A folder of its own for the lock file, so that no test meets the computer's lock. */
    struct LockFolder
    {
        LockFolder()
        {
            folder.createDirectory();
            ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
        }

        ~LockFolder() { folder.deleteRecursively(); }

        juce::File lockFile() const { return folder.getChildFile (FileUpdateLock::fileName); }
        std::string lockPath() const { return lockFile().getFullPathName().toStdString(); }

        /** Another process takes the lock with flock(1) and keeps it until it is killed. */
        std::unique_ptr<SpawnedProcess> holdElsewhere (const char* mode = "-x") const
        {
            return std::make_unique<SpawnedProcess> (std::vector<std::string> { "/usr/bin/flock", "-o", mode, lockPath(), "/bin/sleep", "60" });
        }

        /** Whether another process could take the lock at once: exit code 0 it could, 1 not. */
        int tryElsewhere (const char* mode) const
        {
            SpawnedProcess probe ({ "/usr/bin/flock", "-n", mode, lockPath(), "/bin/true" });
            const auto end = probe.waitForEnd (10000);
            return end.has_value() ? end->exitCode : -1;
        }

        const juce::File folder = juce::File::createTempFile ("");
    };

    bool waitUntilHeldElsewhere (UpdateLock& lock)
    {
        return MessageLoop::runUntil ([&] { return lock.isHeldElsewhere(); }, 10000);
    }
}

TEST (UpdateLock, AnUpdateAndAnotherProcessExcludeEachOtherAndAKilledHolderLeavesNothingLocked)
{
    const LockFolder folder;
    FileUpdateLock lock (folder.folder);
    ASSERT_EQ (lock.findProblem(), juce::String());

    // Held elsewhere: no update, no send.
    auto holder = folder.holdElsewhere();
    ASSERT_TRUE (waitUntilHeldElsewhere (lock));
    EXPECT_FALSE (lock.holdForUpdate());
    EXPECT_FALSE (lock.beginSend());

    // The system lets go of a killed holder's lock.
    ASSERT_TRUE (holder->sendSignal (SIGKILL));
    ASSERT_TRUE (holder->waitForEnd (10000).has_value());
    EXPECT_FALSE (lock.isHeldElsewhere());

    // Held here for an update: other processes can take it neither whole nor shared.
    ASSERT_TRUE (lock.holdForUpdate());
    EXPECT_EQ (folder.tryElsewhere ("-x"), 1);
    EXPECT_EQ (folder.tryElsewhere ("-s"), 1);
    EXPECT_FALSE (lock.isHeldElsewhere());
    EXPECT_TRUE (lock.beginSend());
    lock.endSend();

    lock.releaseUpdate();
    EXPECT_EQ (folder.tryElsewhere ("-x"), 0);
}

TEST (UpdateLock, ASendHoldsItSharedSoThatNoUpdateStartsInItsMiddle)
{
    const LockFolder folder;
    FileUpdateLock sender (folder.folder), updater (folder.folder);

    ASSERT_TRUE (sender.beginSend());
    EXPECT_EQ (folder.tryElsewhere ("-x"), 1);
    EXPECT_EQ (folder.tryElsewhere ("-s"), 0) << "senders do not keep each other out";
    EXPECT_FALSE (updater.isHeldElsewhere()) << "a send is no update";

    // A send that does not end within the bounded wait keeps the update from starting.
    EXPECT_FALSE (updater.holdForUpdate());

    sender.endSend();
    EXPECT_TRUE (updater.holdForUpdate());
    EXPECT_TRUE (sender.isHeldElsewhere());
}

TEST (UpdateLock, ThingsPlantedInItsPlaceAreLeftAsTheyAreAndNeverLocked)
{
    const LockFolder elsewhere;
    const auto target = elsewhere.folder.getChildFile ("target");

    const struct
    {
        const char* what;
        std::function<void (const juce::File& folder, const juce::File& path)> plant;
    } cases[] {
        { "a symbolic link to a file", [&] (const juce::File&, const juce::File& path)
          {
              target.replaceWithText ("kept");
              ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), path.getFullPathName().toRawUTF8()), 0);
          } },
        { "a symbolic link to nothing", [&] (const juce::File&, const juce::File& path)
          {
              target.deleteFile();
              ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), path.getFullPathName().toRawUTF8()), 0);
          } },
        { "a folder", [] (const juce::File&, const juce::File& path) { ASSERT_TRUE (path.createDirectory()); } },
        { "a FIFO", [] (const juce::File&, const juce::File& path) { ASSERT_EQ (::mkfifo (path.getFullPathName().toRawUTF8(), 0644), 0); } },
        { "a second link to another file", [&] (const juce::File&, const juce::File& path)
          {
              target.replaceWithText ("kept");
              ASSERT_EQ (::link (target.getFullPathName().toRawUTF8(), path.getFullPathName().toRawUTF8()), 0);
          } },
        { "a folder that others may write to, not sticky", [] (const juce::File& folder, const juce::File&)
          { ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0); } },
    };

    for (const auto& c : cases)
    {
        const LockFolder folder;
        c.plant (folder.folder, folder.lockFile());

        struct stat before {};
        ::lstat (folder.lockPath().c_str(), &before);

        FileUpdateLock lock (folder.folder);
        EXPECT_NE (lock.findProblem(), juce::String()) << c.what;

        // Nobody can be kept out through it, so no update starts: a second copy's requests would
        // reach the controller between the slices. Sends go on, and nothing is taken through
        // the planted thing either.
        EXPECT_FALSE (lock.holdForUpdate()) << c.what;
        EXPECT_EQ (lock.getProblem(), lock.findProblem()) << c.what;
        EXPECT_TRUE (lock.beginSend()) << c.what;
        lock.endSend();

        if (target.existsAsFile())
        {
            SpawnedProcess probe ({ "/usr/bin/flock", "-n", "-x", target.getFullPathName().toStdString(), "/bin/true" });
            const auto end = probe.waitForEnd (10000);
            EXPECT_TRUE (end.has_value() && end->exitCode == 0) << c.what << ": the file behind it is locked";
            EXPECT_EQ (target.loadFileAsString(), "kept") << c.what;
        }
        else
        {
            EXPECT_FALSE (target.exists()) << c.what << ": created through the link";
        }

        lock.releaseUpdate();

        struct stat after {};
        ::lstat (folder.lockPath().c_str(), &after);
        EXPECT_EQ (after.st_mode, before.st_mode) << c.what;
        EXPECT_EQ (after.st_ino, before.st_ino) << c.what;
    }
}

TEST (UpdateLock, TheFileIsCreatedReadOnlyForEveryoneAndAnotherUsersFileIsUsedAsItIs)
{
    {
        const LockFolder folder;
        const auto mask = ::umask (077);
        FileUpdateLock lock (folder.folder);
        const auto problem = lock.findProblem();
        ::umask (mask);

        ASSERT_EQ (problem, juce::String());
        struct stat info {};
        ASSERT_EQ (::stat (folder.lockPath().c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0444u) << "every user's copy must open it, none write it";
    }

    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";

    // In a sticky folder that everyone may write to, as /run/lock and /tmp are, the file was made
    // by another user's copy, and that copy holds it.
    const LockFolder folder;
    ASSERT_EQ (::chmod (folder.folder.getFullPathName().toRawUTF8(), 01777), 0);
    ASSERT_TRUE (folder.lockFile().create());
    ASSERT_EQ (::chmod (folder.lockPath().c_str(), 0444), 0);
    ASSERT_EQ (::chown (folder.lockPath().c_str(), 65534, 65534), 0);

    FileUpdateLock lock (folder.folder);
    EXPECT_EQ (lock.findProblem(), juce::String());

    auto holder = folder.holdElsewhere();
    ASSERT_TRUE (waitUntilHeldElsewhere (lock));
    EXPECT_FALSE (lock.holdForUpdate());
    holder.reset();
    EXPECT_TRUE (lock.holdForUpdate());

    struct stat info {};
    ASSERT_EQ (::stat (folder.lockPath().c_str(), &info), 0);
    EXPECT_EQ (info.st_uid, 65534u);
    EXPECT_EQ (info.st_mode & 07777, 0444u);
    EXPECT_EQ (info.st_size, 0);
}

//==============================================================================
TEST (UpdateLock, WhileAnotherCopyUpdatesDetectionSendsNothingAndThenGoesOn)
{
    const LockFolder folder;
    auto holder = folder.holdElsewhere();
    FileUpdateLock probe (folder.folder);
    ASSERT_TRUE (waitUntilHeldElsewhere (probe));

    UpdateRig rig (std::make_unique<FileUpdateLock> (folder.folder), EmulatedController::Options());
    rig.controller.plugIn();

    // Found: the tick that found it would have asked at once.
    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.listener.anotherUpdate.contains (true) && rig.listener.isHardwareDetected(); }))
        << rig.describe();
    EXPECT_EQ (rig.controller.getReceived().size(), 0u);
    EXPECT_EQ (rig.engine->getFirmwareVersion(), 0.0);

    // An update is refused, and says why.
    EXPECT_FALSE (rig.engine->startUpdate());
    EXPECT_TRUE (rig.engine->isAnotherUpdateRunning());
    EXPECT_EQ (rig.controller.getReceived().size(), 0u);

    // The other update ends: detection asks and reads the version.
    holder.reset();
    ASSERT_TRUE (rig.waitForVersion (1.03)) << rig.describe();
    EXPECT_EQ (rig.listener.anotherUpdate.getLast(), false);
    EXPECT_TRUE (UpdateRig::isIdentityRequest (rig.controller.getReceived().front().message));
}

TEST (UpdateLock, AnUpdateHoldsItFromItsFirstMessageToTheEndOfTheWaitForTheControllersReturn)
{
    const LockFolder folder;
    const ShortenedClock clock (0.02);
    UpdateRig rig (std::make_unique<FileUpdateLock> (folder.folder), clock.controllerOptions(), clock.scale);
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    FileUpdateLock otherCopy (folder.folder);
    EXPECT_FALSE (otherCopy.isHeldElsewhere());

    ASSERT_TRUE (rig.engine->startUpdate());
    EXPECT_TRUE (otherCopy.isHeldElsewhere()) << "from the update-mode command on";
    EXPECT_FALSE (otherCopy.holdForUpdate());

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.engine->getConfirmation() == ApplicationEngine::awaitingReturn; },
                                        clock.updateTimeoutMs()))
        << rig.describe();
    EXPECT_TRUE (otherCopy.isHeldElsewhere()) << "while the controller's return is awaited";

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return rig.engine->getConfirmation() == ApplicationEngine::confirmed; }, 10000))
        << rig.describe();
    EXPECT_FALSE (otherCopy.isHeldElsewhere());
}

TEST (UpdateLock, TheTerminalRefusesAtOnceAndListsWhyItSentNothing)
{
    const struct
    {
        CommandLine::Mode mode;
        bool json;
        int exitCode;
        const char* out;
        const char* err;
    } cases[] {
        { CommandLine::Mode::update, false, CommandLine::ExitCode::anotherUpdateRuns, "",
          "Not updating. Another copy of the updater is updating the controller. Nothing was sent. "
          "Wait until it has finished, then try again.\n" },
        { CommandLine::Mode::recover, false, CommandLine::ExitCode::anotherUpdateRuns, "",
          "Not starting the emergency update. Another copy of the updater is updating the controller. Nothing was sent. "
          "Wait until it has finished, then try again.\n" },
        { CommandLine::Mode::list, false, CommandLine::ExitCode::success,
          "\nAnother copy of the updater is updating the controller. Nothing was sent to it.\n", "" },
        { CommandLine::Mode::list, true, CommandLine::ExitCode::success, "\"anotherUpdateRunning\": true", "" },
    };

    const LockFolder folder;
    auto holder = folder.holdElsewhere();
    FileUpdateLock probe (folder.folder);
    ASSERT_TRUE (waitUntilHeldElsewhere (probe));

    for (const auto& c : cases)
    {
        UpdateRig rig (std::make_unique<FileUpdateLock> (folder.folder), EmulatedController::Options());
        rig.controller.plugIn();

        std::ostringstream out, err;
        std::optional<int> exitCode;
        const TerminalSession session (rig.engine, rig.manager, { c.mode, c.json, true, "updater" }, { out, err, false, false },
                                       [&] (int code) { exitCode = code; });

        if (c.mode != CommandLine::Mode::list)
        {
            EXPECT_TRUE (exitCode.has_value()) << "at once";
        }

        ASSERT_TRUE (MessageLoop::runUntil ([&] { return exitCode.has_value(); }, 5000));
        EXPECT_EQ (*exitCode, c.exitCode);
        EXPECT_TRUE (juce::String (out.str()).contains (c.out)) << out.str();
        EXPECT_EQ (err.str(), c.err);
        EXPECT_EQ (rig.controller.getReceived().size(), 0u);
    }
}

// With something else in the lock file's place, no copy can keep another out, so none starts an
// update: a second copy's identity requests would land between the slices. Nothing reaches the
// controller, and the terminal says why and what to do.
TEST (UpdateLock, AnUnusableLockStartsNoUpdate)
{
    const LockFolder folder;
    ASSERT_TRUE (folder.lockFile().createDirectory());

    const ShortenedClock clock (0.02);
    UpdateRig rig (std::make_unique<FileUpdateLock> (folder.folder), clock.controllerOptions(), clock.scale);
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    std::ostringstream out, err;
    std::optional<int> exitCode;
    const TerminalSession session (rig.engine, rig.manager, { CommandLine::Mode::update, false, true, "updater" },
                                   { out, err, false, false }, [&] (int code) { exitCode = code; });

    ASSERT_TRUE (MessageLoop::runUntil ([&] { return exitCode.has_value(); }, 5000));
    EXPECT_EQ (*exitCode, CommandLine::ExitCode::lockUnusable);
    EXPECT_EQ (rig.engine->getStartRefusal(), ApplicationEngine::lockUnusable);
    EXPECT_EQ (err.str(), "Not updating. The lock that keeps other copies of this updater from sending to the controller during "
                          "an update cannot be used: " + folder.lockPath() + " is not a lock file. Without it another copy could "
                          "break the firmware in the middle, so no update starts. Nothing was sent. Have the computer's "
                          "administrator remove what stands in the lock's place, then try again.\n");
    EXPECT_FALSE (juce::String (out.str()).contains ("Erasing")) << out.str();
    EXPECT_TRUE (rig.updateModeCommands().empty());
    EXPECT_TRUE (rig.firmwareSlicesSince (0.0).empty());
}

//==============================================================================
namespace
{
    /** Another copy of the program on the same computer: its own port manager, engine and lock,
        its own sequencer client.
    */
    struct OtherCopy
    {
        OtherCopy (UpdateRig& rig, const LockFolder& folder)
            : system (rig.system->createOtherProgram ("Halvorn Firmware Updater")),
              manager (new MidiManager (system, MidiManager::Polling::automatic, std::make_unique<FileUpdateLock> (folder.folder))),
              engine (new ApplicationEngine (manager))
        {
        }

        ~OtherCopy()
        {
            engine = nullptr;
            manager = nullptr;
        }

        bool holdsAnyPort() const { return manager->isOutputDeviceOpen (productPortName); }

        std::shared_ptr<VirtualMidiSystem> system;
        MidiManager::Ptr manager;
        ApplicationEngine::Ptr engine;
    };
}

// A second copy left open, its window idle with the controller found (it keeps the controller's
// output open, which other programs see as a sender), and a listing started during the update:
// the update goes through and is confirmed. The other copies hold no port of the controller from
// the moment the update has taken the lock until it has ended, and find it again afterwards.
TEST (UpdateLock, AnotherCopyLeftOpenLetsGoOfTheControllerAndTheUpdateIsConfirmed)
{
    // Long enough a transfer for a whole listing to fall inside it.
    const LockFolder folder;
    const ShortenedClock clock (0.05);
    UpdateRig rig (std::make_unique<FileUpdateLock> (folder.folder), clock.controllerOptions(), clock.scale);
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    OtherCopy idle (rig, folder);
    ASSERT_TRUE (MessageLoop::runUntil ([&]
                                        { return idle.engine->getFirmwareVersionBytes().known; },
                                        5000));
    ASSERT_EQ (rig.manager->getOtherSenders (productPortName), OtherSenders { OtherSender ("Halvorn Firmware Updater") })
        << "the idle copy holds the controller's output, as its window does";

    std::ostringstream out, err;
    std::optional<int> exitCode;
    const TerminalSession session (rig.engine, rig.manager, { CommandLine::Mode::update, false, true, "updater" }, { out, err, false, false },
                                   [&] (int code)
                                   { exitCode = code; });

    ASSERT_TRUE (rig.waitForStatus (ApplicationEngine::sendingFirmware, clock.updateTimeoutMs())) << err.str() << rig.describe();
    EXPECT_FALSE (idle.holdsAnyPort());

    // A listing from a third copy while the firmware goes.
    {
        OtherCopy lister (rig, folder);
        std::ostringstream listOut, listErr;
        std::optional<int> listExitCode;
        const TerminalSession listing (lister.engine, lister.manager, { CommandLine::Mode::list, false, false, "updater" },
                                       { listOut, listErr, false, false }, [&] (int code)
                                       { listExitCode = code; });
        ASSERT_TRUE (MessageLoop::runUntil ([&]
                                            { return listExitCode.has_value(); },
                                            5000));
        EXPECT_EQ (*listExitCode, CommandLine::ExitCode::success) << listOut.str() << rig.describe();
        EXPECT_TRUE (juce::String (listOut.str()).contains ("Another copy of the updater is updating the controller.")) << listOut.str();
        EXPECT_FALSE (lister.holdsAnyPort());
    }

    auto idleHeldAPort = false;
    ASSERT_TRUE (MessageLoop::runUntil ([&]
                                        {
                                            idleHeldAPort = idleHeldAPort || idle.holdsAnyPort();
                                            return exitCode.has_value(); },
                                        clock.updateTimeoutMs() + UpdateConfirmation::returnWaitMs))
        << out.str() << err.str();
    EXPECT_EQ (*exitCode, CommandLine::ExitCode::success) << out.str() << err.str() << rig.describe();
    EXPECT_EQ (err.str(), "");
    EXPECT_FALSE (idleHeldAPort);

    // The update over, the idle copy reads the new version.
    EXPECT_TRUE (MessageLoop::runUntil ([&]
                                        { return idle.engine->getFirmwareVersion() == 1.05; },
                                        5000));
}

// A second controller of the same name plugged in during the transfer: the updated one's restart
// is still seen, the outcome is "several returned", whose advice can be followed, and the lock is
// let go as with every other outcome.
TEST (UpdateLock, ASecondControllerPluggedInDuringTheTransferEndsAsSeveralReturnedAndLetsTheLockGo)
{
    const LockFolder folder;
    const ShortenedClock clock (0.02);
    UpdateRig rig (std::make_unique<FileUpdateLock> (folder.folder), clock.controllerOptions(), clock.scale);
    rig.controller.plugIn();
    ASSERT_TRUE (rig.waitForVersion (1.03));

    std::ostringstream out, err;
    std::optional<int> exitCode;
    const TerminalSession session (rig.engine, rig.manager, { CommandLine::Mode::update, false, true, "updater" }, { out, err, false, false },
                                   [&] (int code)
                                   { exitCode = code; });

    ASSERT_TRUE (MessageLoop::runUntil ([&]
                                        { return rig.engine->getUpdateStatus() == ApplicationEngine::sendingFirmware && ! rig.firmwareSlicesSince (0.0).empty(); },
                                        clock.updateTimeoutMs()));
    rig.system->addInput (productPortName);
    rig.system->addOutput (productPortName);

    ASSERT_TRUE (MessageLoop::runUntil ([&]
                                        { return exitCode.has_value(); },
                                        clock.updateTimeoutMs() + UpdateConfirmation::returnWaitMs))
        << out.str() << err.str();
    EXPECT_EQ (rig.engine->getConfirmation(), ApplicationEngine::severalReturned) << err.str();
    EXPECT_EQ (*exitCode, CommandLine::ExitCode::notConfirmed);
    EXPECT_TRUE (juce::String (err.str()).contains ("Unplug all but the updated controller")) << err.str();
    EXPECT_FALSE (juce::String (err.str()).contains ("--recover")) << err.str();

    FileUpdateLock otherCopy (folder.folder);
    EXPECT_FALSE (otherCopy.isHeldElsewhere());
}
