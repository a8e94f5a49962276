#pragma once

#include "emulator/FirmwareImageCheck.h"

#include <optional>

/** The receiving side of the controller's loader: joins the slices of one firmware message,
    holds them to the loader's pace and buffer size, and checks the whole once F7 arrives.

    Not thread-safe: its owner serialises the calls.
*/
class FirmwareLoader
{
public:
    struct Settings
    {
        /** The least time between two slices: the loader writes its flash in between, for as
            long as the updater's interval gives it.
        */
        double minSliceSpacingMs = 259.0;

        /** The loader's receive buffer. */
        int maxSliceSize = 256;
    };

    /** Arrival times come from a clock that counts microseconds: a gap shorter than the least
        spacing by no more than that is the clock's rounding, not a slice too soon.
    */
    static constexpr double clockResolutionMs = 0.001;

    explicit FirmwareLoader (Settings settingsToUse) : settings (settingsToUse) {}

    /** Takes one incoming MIDI message that arrived at timeMs. Returns the verdict when the
        message completed an image; nothing otherwise, nor for a universal SysEx (an identity
        request, say), which is not meant for the loader.
    */
    std::optional<ImageVerdict> receive (const juce::uint8* data, int size, double timeMs);

    /** Drops a partly received image (power lost). */
    void reset();

    /** The last complete message it checked, F0 to F7. */
    const juce::Array<juce::uint8>& getLastImage() const { return lastImage; }

private:
    void begin();
    void noteFault (ImageFault fault, const juce::String& reason);
    std::optional<ImageVerdict> finish();

    const Settings settings;
    juce::Array<juce::uint8> buffer;
    juce::Array<juce::uint8> lastImage;
    bool assembling = false;
    ImageVerdict streamFault;
    double lastSliceTimeMs = 0.0;
};
