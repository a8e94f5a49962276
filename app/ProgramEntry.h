#pragma once

#include <juce_events/juce_events.h>

#include <iostream>
#include <optional>
#include <ostream>

namespace ProgramEntry
{
    /** Checks the program's arguments, the path it was started under and the folder it was
        started in before the framework reads them: it takes them as UTF-8 and overruns its copy
        of one that is not. Tells which one on err and returns exit code 2 when one is not
        well-formed UTF-8 (Utf8Text); returns nothing when all are.
    */
    std::optional<int> refuseTextNotInUtf8 (int argc, const char* const* argv, std::ostream& err);
}

/** The program's entry point: the framework's, behind the check of its outside text. */
#if JUCE_WINDOWS
 // The framework reads the command line there as UTF-16 text from the system, not from argv.
 #define HALVORN_START_APPLICATION(AppClass) START_JUCE_APPLICATION (AppClass)
#else
 #define HALVORN_START_APPLICATION(AppClass)                                                 \
     JUCE_CREATE_APPLICATION_DEFINE (AppClass)                                               \
     extern "C" int main (int argc, char* argv[])                                            \
     {                                                                                       \
         if (const auto refused = ProgramEntry::refuseTextNotInUtf8 (argc, argv, std::cerr)) \
             return *refused;                                                                \
                                                                                             \
         juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;                \
         return juce::JUCEApplicationBase::main (argc, (const char**) argv);                 \
     }
#endif
