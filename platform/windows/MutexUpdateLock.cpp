#include "platform/windows/MutexUpdateLock.h"

#include <windows.h>
#include <sddl.h>

namespace
{
    bool take (void* mutex, int timeoutMs)
    {
        // An abandoned mutex is ours too: the copy that held it has ended.
        const auto result = WaitForSingleObject (mutex, (DWORD) timeoutMs);
        return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
    }
}

MutexUpdateLock::MutexUpdateLock (const juce::String& name)
{
    updateMutex = openMutex (name);

    if (updateMutex != nullptr)
        sendMutex = openMutex (name + ".Send");

    // Half a lock guards nothing: without both, no update starts, and sends go on as they would without.
    if (sendMutex == nullptr && updateMutex != nullptr)
    {
        CloseHandle (updateMutex);
        updateMutex = nullptr;
    }
}

void* MutexUpdateLock::openMutex (const juce::String& name)
{
    // Everyone may wait on it and release it (SYNCHRONIZE | MUTEX_MODIFY_STATE), nothing more.
    PSECURITY_DESCRIPTOR descriptor = nullptr;

    if (! ConvertStringSecurityDescriptorToSecurityDescriptorW (L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &descriptor, nullptr))
    {
        problem = "its access rights could not be set";
        reportUnusable (problem);
        return nullptr;
    }

    SECURITY_ATTRIBUTES attributes { sizeof (SECURITY_ATTRIBUTES), descriptor, FALSE };
    auto* mutex = CreateMutexExW (&attributes, name.toWideCharPointer(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
    const auto error = GetLastError();
    LocalFree (descriptor);

    if (mutex == nullptr)
    {
        problem = "the mutex " + name + " could not be opened (error " + juce::String ((int) error) + ")";
        reportUnusable (problem);
    }

    return mutex;
}

MutexUpdateLock::~MutexUpdateLock()
{
    endSend();
    releaseUpdate();

    for (auto* mutex : { sendMutex, updateMutex })
        if (mutex != nullptr)
            CloseHandle (mutex);
}

bool MutexUpdateLock::holdForUpdate()
{
    if (updateMutex == nullptr)
        return false;

    if (heldForUpdate)
        return true;

    if (! take (updateMutex, 0))
        return false;

    // A send of another copy may have found the update mutex free just before: it ends first.
    // Any later one finds the update mutex taken.
    if (! take (sendMutex, sendsEndWithinMs))
    {
        ReleaseMutex (updateMutex);
        return false;
    }

    ReleaseMutex (sendMutex);
    heldForUpdate = true;
    return true;
}

void MutexUpdateLock::releaseUpdate()
{
    if (heldForUpdate)
        ReleaseMutex (updateMutex);

    heldForUpdate = false;
}

bool MutexUpdateLock::beginSend()
{
    if (updateMutex == nullptr)
        return false;

    if (heldForUpdate)
        return true;

    endSend();

    // Sends of other copies last a moment each.
    if (! take (sendMutex, sendsEndWithinMs))
        return false;

    if (! take (updateMutex, 0))
    {
        ReleaseMutex (sendMutex);
        return false;
    }

    ReleaseMutex (updateMutex);
    heldForSend = true;
    return true;
}

void MutexUpdateLock::endSend()
{
    if (heldForSend)
        ReleaseMutex (sendMutex);

    heldForSend = false;
}

bool MutexUpdateLock::isHeldElsewhere()
{
    if (updateMutex == nullptr || heldForUpdate)
        return false;

    if (! take (updateMutex, 0))
        return true;

    ReleaseMutex (updateMutex);
    return false;
}

// Chosen by the build: this folder is compiled only on Windows.
std::unique_ptr<UpdateLock> UpdateLock::createNative()
{
    return std::make_unique<MutexUpdateLock>();
}
