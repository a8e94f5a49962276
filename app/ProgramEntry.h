#pragma once

#include <juce_events/juce_events.h>

#include <iostream>
#include <optional>
#include <ostream>

/** What the program's own entry point does on Linux and macOS before the framework starts
    (platform/posix). On Windows the framework's entry point runs alone: it reads the command
    line as UTF-16 text from the system, not from argv.
*/
namespace ProgramEntry
{
    /** Opens each of the standard descriptors 0, 1 and 2 that is closed on /dev/null: input for
        reading, output and error for writing. A program started with one closed (`>&-`) would
        otherwise hand that number to the next file it opens, the framework's message socket
        among them, and its text would go there: the message loop would spin on it, and both
        threads would block once the socket is full.
    */
    void openClosedStandardStreams();

    /** Ignores SIGXFSZ and SIGPIPE for the whole process. Left at their defaults, a write past
        the file-size limit (ulimit -f) or to a pipe whose reader has gone ends the program, in
        the middle of an update; ignored, the write fails with EFBIG or EPIPE, which the writer
        handles.
    */
    void ignoreSignalsOfFailedWrites();

    /** Checks the program's arguments, the path it was started under and the folder it was
        started in before the framework reads them: it takes them as UTF-8 and overruns its copy
        of one that is not. Tells which one on err and returns exit code 2 when one is not
        well-formed UTF-8 (Utf8Text), or when the folder cannot be read; returns nothing when all
        are well-formed.
    */
    std::optional<int> refuseTextNotInUtf8 (int argc, const char* const* argv, std::ostream& err);

    /** Unsets each environment variable that the framework reads as UTF-8 text and that is not
        well-formed UTF-8, with a line on err naming it: the program then runs as if it were not
        set. The path it was started under names the program in the line.
    */
    void unsetEnvironmentNotInUtf8 (const char* startPath, std::ostream& err);
}

/** The program's entry point: the framework's, behind the check of its outside text where
    the framework reads argv.
*/
#if JUCE_WINDOWS
 #define HALVORN_START_APPLICATION(AppClass) START_JUCE_APPLICATION (AppClass)
#else
 #define HALVORN_START_APPLICATION(AppClass)                                                 \
     JUCE_CREATE_APPLICATION_DEFINE (AppClass)                                               \
     extern "C" int main (int argc, char* argv[])                                            \
     {                                                                                       \
         ProgramEntry::openClosedStandardStreams();                                          \
         ProgramEntry::ignoreSignalsOfFailedWrites();                                        \
                                                                                             \
         if (const auto refused = ProgramEntry::refuseTextNotInUtf8 (argc, argv, std::cerr)) \
             return *refused;                                                                \
                                                                                             \
         ProgramEntry::unsetEnvironmentNotInUtf8 (argc > 0 ? argv[0] : nullptr, std::cerr);  \
                                                                                             \
         juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;                \
         return juce::JUCEApplicationBase::main (argc, (const char**) argv);                 \
     }
#endif
