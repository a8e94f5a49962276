// libFuzzer's entry points: every input is one script for the incoming-MIDI harness, and a
// broken rule aborts the run so that the fuzzer keeps the input that broke it.

#include "fuzz/IncomingMidiHarness.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

namespace
{
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> framework;
    std::unique_ptr<IncomingMidiHarness> harness;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // This thread becomes the message thread. Both go before the framework's own statics do,
    // which were created after this file's.
    framework = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    harness = std::make_unique<IncomingMidiHarness>();

    std::atexit ([]
                 {
                     harness = nullptr;
                     framework = nullptr;
                 });

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto fault = harness->run (data, size);

    if (fault.isNotEmpty())
    {
        std::fprintf (stderr, "incoming MIDI harness: %s\n", fault.toRawUTF8());
        std::abort();
    }

    return 0;
}
