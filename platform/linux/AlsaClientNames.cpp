/*
 * Keeps one sequencer handle, opened when first needed, and answers each question through it. The
 * public calls take the lock and then ask getHandle, which returns the kept handle, tries to open
 * one, or gives null while the retry interval runs. Names and queries then come back empty or
 * unrun.
 */
#include "platform/linux/AlsaClientNames.h"

#include "platform/linux/AlsaSequencerOutput.h"
#include "midi/Utf8Text.h"

AlsaClientNames::AlsaClientNames()
    : AlsaClientNames (openSequencer, [] { return juce::Time::getMillisecondCounter(); })
{
}

AlsaClientNames::AlsaClientNames (Opener openerToUse, Clock clockToUse)
    : opener (std::move (openerToUse)), clock (std::move (clockToUse))
{
}

int AlsaClientNames::openSequencer (snd_seq_t*& newHandle)
{
    if (const auto error = snd_seq_open (&newHandle, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK); error < 0)
        return error;

    snd_seq_set_client_name (newHandle, JUCE_APPLICATION_NAME_STRING);
    return 0;
}

// The caller must hold the lock: the handle and the record of the last attempt are changed here.
snd_seq_t* AlsaClientNames::getHandle()
{
    if (handle != nullptr)
        return handle.get();

    const auto now = clock();

    // The unsigned difference stays right when the counter wraps: from 0xFFFFFF00 to 0x00000100 is
    // 512 ms.
    if (hasTried && now - lastAttemptMs < retryIntervalMs)
        return nullptr;

    hasTried = true;
    lastAttemptMs = now;

    snd_seq_t* newHandle = nullptr;
    openError = opener (newHandle);
    handle.reset (openError == 0 ? newHandle : nullptr);
    return handle.get();
}

int AlsaClientNames::getOpenError()
{
    const std::lock_guard<std::mutex> sl (lock);
    // getHandle runs first, so openError is that of an attempt made just now, if one was due.
    return getHandle() != nullptr ? 0 : openError;
}

juce::String AlsaClientNames::getClientName (const juce::String& portIdentifier)
{
    const auto address = AlsaSequencerOutput::parseIdentifier (portIdentifier);

    if (! address.has_value())
        return {};

    const std::lock_guard<std::mutex> sl (lock);
    auto* seq = getHandle();

    if (seq == nullptr)
        return {};

    snd_seq_client_info_t* info = nullptr;
    snd_seq_client_info_alloca (&info);

    if (snd_seq_get_any_client_info (seq, address->client, info) < 0)
        return {};

    return nameOf (info);
}

juce::String AlsaClientNames::nameOf (snd_seq_client_info_t* info)
{
    return Utf8Text::toString (snd_seq_client_info_get_name (info));
}

bool AlsaClientNames::withSequencer (const std::function<void (snd_seq_t&)>& query)
{
    // Held until the query returns. The mutex is not recursive, so a query must not call back into
    // this object's locking methods.
    const std::lock_guard<std::mutex> sl (lock);
    auto* seq = getHandle();

    if (seq == nullptr)
        return false;

    query (*seq);
    return true;
}
