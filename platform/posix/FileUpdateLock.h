#pragma once

#include "midi/UpdateLock.h"

#include <sys/stat.h>

/** The computer's update lock on Linux and macOS: flock on one file that every user's copy
    opens, in a folder where every user may create it. The system lets the lock go with the
    last descriptor of the process that held it, so a killed copy leaves nothing locked.

    Others may plant things in such a folder, so the file is only ever opened for reading (the
    program writes nothing there, and flock needs no more), never through a symbolic link, and
    used only when it is a regular file with one link. A missing file is created read-only for
    everyone with O_EXCL; an existing one is opened without O_CREAT first, as the kernel refuses
    O_CREAT on another user's file in a sticky folder (fs.protected_regular). A send opens the
    file afresh and locks it shared; an update keeps it open, locked whole, until it ends.
*/
class FileUpdateLock final : public UpdateLock
{
public:
    /** The lock file in this folder, which must be a real folder owned by root or by this
        user, and sticky where others may write to it.
    */
    explicit FileUpdateLock (const juce::File& folder);
    ~FileUpdateLock() override;

    bool holdForUpdate() override;
    void releaseUpdate() override;
    bool beginSend() override;
    void endSend() override;
    bool isHeldElsewhere() override;
    juce::String getProblem() const override { return problemAtHold; }

    /** The first of /run/lock (Linux), /private/tmp (macOS) and /tmp that is a folder of root's
        where every user may create files and none may remove another's: the same one for
        every copy on the computer, and nothing from outside (no environment) can move it.
    */
    static juce::File chooseFolder();

    static constexpr const char* fileName = "halvorn-firmware-updater.lock";

    /** How long holdForUpdate waits at most for the sends of other copies to end. */
    static constexpr int sendsEndWithinMs = 1000;

    /** Why the lock file cannot be used now; empty when it can. */
    juce::String findProblem();

private:
    struct Opened
    {
        int fd = -1;
        juce::String problem;
    };

    Opened open() const;
    Opened openLocked (int operation) const;
    void reportOnce (const juce::String& problem);

    const juce::File folder;
    const juce::File file;
    int updateFd = -1;
    int sendFd = -1;
    bool reported = false;
    juce::String problemAtHold;

    JUCE_DECLARE_NON_COPYABLE (FileUpdateLock)
};
