#include "platform/windows/WinMmOutput.h"

#include <windows.h>

#include <algorithm>

struct WinMmOutput::LongMessage
{
    explicit LongMessage (const juce::MidiMessage& message)
        : bytes (message.getRawData(), message.getRawData() + message.getRawDataSize())
    {
        header.lpData = bytes.data();
        header.dwBufferLength = header.dwBytesRecorded = (DWORD) bytes.size();
    }

    // The driver sets the flag from a thread of its own.
    bool isDone() const { return (static_cast<const volatile DWORD&> (header.dwFlags) & MHDR_DONE) != 0; }

    std::vector<char> bytes;
    MIDIHDR header {};

    JUCE_DECLARE_NON_COPYABLE (LongMessage)
};

std::unique_ptr<WinMmOutput> WinMmOutput::open (const juce::MidiDeviceInfo& device)
{
    // The framework's list is the system's devices in their order: the index is the device's id.
    const auto devices = juce::MidiOutput::getAvailableDevices();
    const auto index = devices.indexOf (device);

    if (index < 0)
        return {};

    // Another program may be letting the port go: the framework tries four times.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        HMIDIOUT handle = nullptr;
        const auto result = midiOutOpen (&handle, (UINT) index, 0, 0, CALLBACK_NULL);

        if (result == MMSYSERR_NOERROR)
            return std::make_unique<WinMmOutput> (handle);

        if (result != MMSYSERR_ALLOCATED)
            break;

        Sleep (100);
    }

    return {};
}

WinMmOutput::WinMmOutput (HMIDIOUT__* handleToUse) : handle (handleToUse)
{
}

WinMmOutput::~WinMmOutput()
{
    if (! heldByDriver.empty())
    {
        // The driver hands back every buffer it still holds, marked done.
        midiOutReset (handle);

        for (const auto& message : heldByDriver)
            if (message->isDone())
                unprepare (*message);
    }

    // A close is refused while the driver holds a buffer: it may still write to them, so they
    // are left to it for the rest of the process's life.
    if (midiOutClose (handle) != MMSYSERR_NOERROR)
    {
        for (auto& message : heldByDriver)
        {
            [[maybe_unused]] const auto* leftToTheDriver = message.release();
        }
    }
}

bool WinMmOutput::sendMessageNow (const juce::MidiMessage& message)
{
    // A driver that has not handed back a buffer takes no more: each message would hold the
    // message thread for the whole wait again (detection asks every 100 ms), and keep one more.
    if (! hasDriverLetGo())
        return false;

    if (message.getRawDataSize() > 3 || message.isSysEx())
        return sendLongMessage (message);

    return sendShortMessage (message);
}

bool WinMmOutput::sendLongMessage (const juce::MidiMessage& messageToSend)
{
    auto message = std::make_unique<LongMessage> (messageToSend);

    if (midiOutPrepareHeader (handle, &message->header, sizeof (MIDIHDR)) != MMSYSERR_NOERROR)
        return false;

    if (midiOutLongMsg (handle, &message->header, sizeof (MIDIHDR)) != MMSYSERR_NOERROR)
    {
        unprepare (*message);
        return false;
    }

    const auto start = juce::Time::getMillisecondCounter();

    while (! message->isDone())
    {
        if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) maxLongMessageWaitMs)
        {
            heldByDriver.push_back (std::move (message));
            return false;
        }

        Sleep (1);
    }

    // Sent, even where the driver is slow to let go of the buffer.
    if (! unprepare (*message))
        heldByDriver.push_back (std::move (message));

    return true;
}

bool WinMmOutput::hasDriverLetGo()
{
    for (const auto& message : heldByDriver)
        if (! message->isDone())
            return false;

    // All handed back now: those that can be unprepared are the program's again.
    heldByDriver.erase (std::remove_if (heldByDriver.begin(), heldByDriver.end(),
                                        [this] (const auto& message) { return unprepare (*message); }),
                        heldByDriver.end());
    return true;
}

bool WinMmOutput::unprepare (LongMessage& message)
{
    // As the framework does: for a second, while the driver says it still plays the buffer.
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        const auto result = midiOutUnprepareHeader (handle, &message.header, sizeof (MIDIHDR));

        if (result != MIDIERR_STILLPLAYING)
            return result == MMSYSERR_NOERROR;

        Sleep (2);
    }

    return false;
}

bool WinMmOutput::sendShortMessage (const juce::MidiMessage& message)
{
    // The message's bytes in the order the function takes them: status in the lowest byte.
    DWORD packed = 0;

    for (int i = message.getRawDataSize(); --i >= 0;)
        packed = (packed << 8) | message.getRawData()[i];

    // A port that is busy for a moment: the framework tries for 50 ms.
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const auto result = midiOutShortMsg (handle, packed);

        if (result != MIDIERR_NOTREADY)
            return result == MMSYSERR_NOERROR;

        Sleep (1);
    }

    return false;
}
