#pragma once

#include "device/FirmwareSysexSender.h"
#include "emulator/EmulatedController.h"

/** A transfer and the emulated controller on a clock shortened by the given factor: the start
    wait and the packet interval of an engine given the scale, and the controller's reply,
    loader-entry, restart and slice-spacing times in its options alike.

    Detection's and the port manager's polls keep their own pace, so the controller's ports
    stay away at least two presence polls whenever it enters its loader or restarts: a port
    that comes back before the manager has looked cannot be told from one that never left.
*/
struct ShortenedClock
{
    explicit ShortenedClock (double scaleToUse) : scale (scaleToUse) {}

    EmulatedController::Options controllerOptions() const
    {
        EmulatedController::Options options;
        options.replyDelayMs *= scale;
        options.loaderEntryMs = juce::jmax (options.loaderEntryMs * scale, minimumAbsenceMs);
        options.restartMs = juce::jmax (options.restartMs * scale, minimumAbsenceMs);
        options.loader.minSliceSpacingMs *= scale;
        return options;
    }

    /** The interval between two packets on this clock. */
    double packetIntervalMs() const { return FirmwareUpdate::defaultPacketIntervalMs * scale; }

    /** A whole normal update on this clock, with generous slack for a loaded machine. */
    int updateTimeoutMs() const { return juce::roundToInt ((FirmwareSysexSender::startDelayMs + 575 * packetIntervalMs()) * 3) + 5000; }

    static constexpr double minimumAbsenceMs = 2.0 * MidiManager::presencePollIntervalMs;

    const double scale;

    JUCE_DECLARE_NON_COPYABLE (ShortenedClock)
};
