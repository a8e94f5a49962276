#include "platform/windows/MutexUpdateLock.h"

#include <windows.h>
#include <sddl.h>

MutexUpdateLock::MutexUpdateLock (const juce::String& name)
{
    // Everyone may wait on it and release it (SYNCHRONIZE | MUTEX_MODIFY_STATE), nothing more.
    PSECURITY_DESCRIPTOR descriptor = nullptr;

    if (! ConvertStringSecurityDescriptorToSecurityDescriptorW (L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &descriptor, nullptr))
    {
        reportUnusable ("its access rights could not be set");
        return;
    }

    SECURITY_ATTRIBUTES attributes { sizeof (SECURITY_ATTRIBUTES), descriptor, FALSE };
    mutex = CreateMutexExW (&attributes, name.toWideCharPointer(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
    const auto error = GetLastError();
    LocalFree (descriptor);

    if (mutex == nullptr)
        reportUnusable ("the mutex " + name + " could not be opened (error " + juce::String ((int) error) + ")");
}

MutexUpdateLock::~MutexUpdateLock()
{
    endSend();
    releaseUpdate();

    if (mutex != nullptr)
        CloseHandle (mutex);
}

bool MutexUpdateLock::take (int timeoutMs)
{
    // An abandoned mutex is ours too: the copy that held it has ended.
    const auto result = WaitForSingleObject (mutex, (DWORD) timeoutMs);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

bool MutexUpdateLock::holdForUpdate()
{
    if (mutex == nullptr || heldForUpdate)
        return true;

    heldForUpdate = take (sendsEndWithinMs);
    return heldForUpdate;
}

void MutexUpdateLock::releaseUpdate()
{
    if (heldForUpdate)
        ReleaseMutex (mutex);

    heldForUpdate = false;
}

bool MutexUpdateLock::beginSend()
{
    if (mutex == nullptr || heldForUpdate)
        return true;

    endSend();
    heldForSend = take (0);
    return heldForSend;
}

void MutexUpdateLock::endSend()
{
    if (heldForSend)
        ReleaseMutex (mutex);

    heldForSend = false;
}

bool MutexUpdateLock::isHeldElsewhere()
{
    if (mutex == nullptr || heldForUpdate)
        return false;

    if (! beginSend())
        return true;

    endSend();
    return false;
}

// Chosen by the build: this folder is compiled only on Windows.
std::unique_ptr<UpdateLock> UpdateLock::createNative()
{
    return std::make_unique<MutexUpdateLock>();
}
