#include "platform/posix/FileUpdateLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
    juce::String describeFolderProblem (const juce::File& folder)
    {
        struct stat info;

        if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
            return folder.getFullPathName() + ": " + juce::String (std::strerror (errno));

        if (! S_ISDIR (info.st_mode))
            return folder.getFullPathName() + " is not a folder";

        if (info.st_uid != 0 && info.st_uid != ::geteuid())
            return folder.getFullPathName() + " belongs to another user";

        // Where others may write, only the sticky bit keeps them from replacing our file.
        if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
            return "others may replace files in " + folder.getFullPathName();

        return {};
    }

    bool isSharedFolder (const char* path)
    {
        struct stat info;
        return ::lstat (path, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == 0
            && (info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) != 0;
    }

    bool isSameFile (const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }
}

FileUpdateLock::FileUpdateLock (const juce::File& folderToUse)
    : folder (folderToUse), file (folderToUse.getChildFile (fileName))
{
}

FileUpdateLock::~FileUpdateLock()
{
    endSend();
    releaseUpdate();
}

juce::File FileUpdateLock::chooseFolder()
{
    for (const auto* path : { "/run/lock", "/private/tmp", "/tmp" })
        if (isSharedFolder (path))
            return juce::File (path);

    return juce::File ("/tmp");
}

FileUpdateLock::Opened FileUpdateLock::open() const
{
    if (const auto problem = describeFolderProblem (folder); problem.isNotEmpty())
        return { -1, problem };

    const auto* path = file.getFullPathName().toRawUTF8();

    // O_NONBLOCK: a FIFO in the file's place must not hold the program up.
    const auto flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

    // Another copy may create the file between our two opens: then it is there for the next.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        auto fd = ::open (path, flags);

        if (fd < 0 && errno == ENOENT)
        {
            fd = ::open (path, flags | O_CREAT | O_EXCL, 0444);

            if (fd < 0 && errno == EEXIST)
                continue;

            // Whatever the umask: every user's copy must be able to open it, and none to write.
            if (fd >= 0)
                ::fchmod (fd, 0444);
        }

        if (fd < 0)
            return { -1, file.getFullPathName() + (errno == ELOOP ? juce::String (" is a symbolic link")
                                                                  : ": " + juce::String (std::strerror (errno))) };

        struct stat info;

        if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_nlink != 1)
        {
            ::close (fd);
            return { -1, file.getFullPathName() + " is not a lock file" };
        }

        return { fd, {} };
    }

    return { -1, file.getFullPathName() + " keeps changing" };
}

FileUpdateLock::Opened FileUpdateLock::openLocked (int operation) const
{
    // A file that was removed or replaced while we waited for its lock is not the one that the
    // other copies lock: take the lock of the file that is there now.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto opened = open();

        if (opened.fd < 0)
            return opened;

        if (::flock (opened.fd, operation | LOCK_NB) != 0)
        {
            ::close (opened.fd);
            return { -1, {} };
        }

        struct stat held, current;

        if (::fstat (opened.fd, &held) == 0 && ::lstat (file.getFullPathName().toRawUTF8(), &current) == 0
            && isSameFile (held, current))
            return opened;

        ::close (opened.fd);
    }

    return { -1, file.getFullPathName() + " keeps changing" };
}

juce::String FileUpdateLock::findProblem()
{
    const auto opened = open();

    if (opened.fd >= 0)
        ::close (opened.fd);

    return opened.problem;
}

void FileUpdateLock::reportOnce (const juce::String& problem)
{
    if (! reported)
        reportUnusable (problem);

    reported = true;
}

bool FileUpdateLock::holdForUpdate()
{
    if (updateFd >= 0)
        return true;

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) sendsEndWithinMs;

    for (;;)
    {
        const auto whole = openLocked (LOCK_EX);

        problemAtHold = whole.problem;

        if (whole.fd >= 0)
        {
            updateFd = whole.fd;
            return true;
        }

        if (whole.problem.isNotEmpty())
        {
            reportOnce (whole.problem);
            return false;
        }

        // Refused: either another copy's update holds it, or other copies are sending. Only
        // the first keeps a shared lock out.
        const auto shared = openLocked (LOCK_SH);

        if (shared.fd < 0 && shared.problem.isEmpty())
            return false;

        if (shared.fd >= 0)
            ::close (shared.fd);

        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;

        juce::Thread::sleep (2);
    }
}

void FileUpdateLock::releaseUpdate()
{
    if (updateFd >= 0)
        ::close (updateFd);

    updateFd = -1;
}

bool FileUpdateLock::beginSend()
{
    // Our own update holds it whole already.
    if (updateFd >= 0)
        return true;

    const auto shared = openLocked (LOCK_SH);

    if (shared.fd < 0 && shared.problem.isEmpty())
        return false;

    if (shared.fd < 0)
        reportOnce (shared.problem);

    endSend();
    sendFd = shared.fd;
    return true;
}

void FileUpdateLock::endSend()
{
    if (sendFd >= 0)
        ::close (sendFd);

    sendFd = -1;
}

bool FileUpdateLock::isHeldElsewhere()
{
    if (updateFd >= 0)
        return false;

    if (! beginSend())
        return true;

    endSend();
    return false;
}

std::unique_ptr<UpdateLock> UpdateLock::createNative()
{
    return std::make_unique<FileUpdateLock> (FileUpdateLock::chooseFolder());
}
