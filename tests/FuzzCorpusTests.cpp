#include "fuzz/IncomingMidiHarness.h"

#include <gtest/gtest.h>

// The fuzzer's seed corpus, and every input it ever found a fault with, run through the same
// harness in every build: the sanitizer builds see them too.
TEST (IncomingMidiCorpus, EveryScriptKeepsDetectionsRules)
{
    const juce::File corpus (HALVORN_FUZZ_CORPUS);
    const auto files = corpus.findChildFiles (juce::File::findFiles, false);
    ASSERT_FALSE (files.isEmpty()) << corpus.getFullPathName();

    IncomingMidiHarness harness;

    for (const auto& file : files)
    {
        juce::MemoryBlock script;
        ASSERT_TRUE (file.loadFileAsData (script));
        EXPECT_EQ (harness.run (static_cast<const std::uint8_t*> (script.getData()), script.getSize()), juce::String())
            << file.getFileName();
    }
}
