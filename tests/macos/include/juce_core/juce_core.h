#pragma once

// A stand-in for the framework's core module header, for type-checking the macOS files where
// the framework cannot be read as on macOS (tests/macos/typecheck.sh): the platform's macros and
// just the core names that those files use, with the framework's signatures.

#define JUCE_MAC 1
#define JUCE_LINUX 0
#define JUCE_WINDOWS 0

#define JUCE_DECLARE_NON_COPYABLE(className) \
    className (const className&) = delete;    \
    className& operator= (const className&) = delete;

namespace juce
{
    template <typename ValueType>
    class ScopedValueSetter
    {
    public:
        ScopedValueSetter (ValueType& valueToSet, ValueType newValue);
        ~ScopedValueSetter();
    };
}
