// libFuzzer's entry points: every input is one script for the incoming-MIDI harness, and a
// broken rule aborts the run so that the fuzzer keeps the input that broke it.

#include "fuzz/IncomingMidiHarness.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

namespace
{
    IncomingMidiHarness* harness = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // This thread becomes the message thread; both go when the fuzzer exits.
    static const juce::ScopedJuceInitialiser_GUI juce;
    static IncomingMidiHarness instance;
    harness = &instance;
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
