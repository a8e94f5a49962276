#pragma once

// A stand-in for the framework's module header, for type-checking the macOS output where the
// framework cannot be read as on macOS (tests/macos/typecheck.sh): just the names that the macOS
// files and the headers they include use, with the framework's signatures.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace juce
{
    using uint8 = std::uint8_t;

    class StringArray
    {
    public:
        StringArray();
    };

    template <typename... Types>
    constexpr void ignoreUnused (Types&&...) noexcept {}

    struct MidiDeviceInfo
    {
        String name;
        String identifier;

        bool operator== (const MidiDeviceInfo& other) const noexcept;
        bool operator!= (const MidiDeviceInfo& other) const noexcept;
    };

    class MidiMessage
    {
    public:
        const uint8* getRawData() const noexcept;
        int getRawDataSize() const noexcept;
    };

    class MidiOutput
    {
    public:
        static Array<MidiDeviceInfo> getAvailableDevices();
    };
}
