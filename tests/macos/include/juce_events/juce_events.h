#pragma once

// A stand-in for the framework's events module header, for type-checking the macOS files
// (tests/macos/typecheck.sh): just the names that they use, with the framework's signatures.

#include <juce_core/juce_core.h>

namespace juce
{
    class AsyncUpdater
    {
    public:
        AsyncUpdater();
        virtual ~AsyncUpdater();

        virtual void handleAsyncUpdate() = 0;

        void triggerAsyncUpdate();
        void cancelPendingUpdate() noexcept;
    };
}
