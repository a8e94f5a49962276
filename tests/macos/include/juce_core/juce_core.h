/*
 * Declares string, file, time, thread and container types by signature alone, with no function
 * bodies, so code that uses them can be compiled but not linked from this. String and StringRef
 * are tied together by implicit conversions, which let a literal or a String be passed where a
 * StringRef is expected.
 */
#pragma once

// A stand-in for the framework's core module header, for type-checking the macOS files where
// the framework cannot be read as on macOS (tests/macos/typecheck.sh): the platform's macros and
// just the core names that those files use, with the framework's signatures.

#define JUCE_MAC 1
// Set to 0 beside JUCE_MAC at 1, so that platform conditions choose the macOS branch whatever
// system runs the check.
#define JUCE_LINUX 0
#define JUCE_WINDOWS 0

// Declaring a copy constructor, even a deleted one, suppresses the implicit default constructor,
// so a class using this has to declare its own.
#define JUCE_DECLARE_NON_COPYABLE(className) \
    className (const className&) = delete;    \
    className& operator= (const className&) = delete;

#include <ostream>

namespace juce
{
    // Needed ahead of StringRef, whose constructor takes a String by reference before that class
    // is defined.
    class String;

    class StringRef
    {
    public:
        StringRef (const char* stringLiteral) noexcept;
        StringRef (const String& string) noexcept;
    };

    class String
    {
    public:
        String();
        String (const char* text);
        // Explicit, so that an int variable is not silently turned into text where a String is
        // expected.
        explicit String (int decimalInteger);
        bool isEmpty() const noexcept;
        bool isNotEmpty() const noexcept;
        bool startsWith (StringRef text) const noexcept;
        const char* toRawUTF8() const;
    };

    bool operator== (const String& string1, const String& string2) noexcept;
    bool operator!= (const String& string1, const String& string2) noexcept;
    String operator+ (const char* string1, const String& string2);
    String operator+ (String string1, const String& string2);
    String operator+ (String string1, const char* string2);
    std::ostream& operator<< (std::ostream& stream, const String& stringToWrite);

    using uint32 = unsigned int;

    class File
    {
    public:
        File (const String& absolutePath);
        const String& getFullPathName() const noexcept;
        File getChildFile (StringRef relativeOrAbsolutePath) const;
    };

    class Time
    {
    public:
        static uint32 getMillisecondCounter() noexcept;
    };

    class Thread
    {
    public:
        static void sleep (int milliseconds);
    };

    template <typename ElementType>
    class Array
    {
    public:
        int size() const noexcept;
        ElementType& getReference (int index) const noexcept;
        ElementType* begin() noexcept;
        ElementType* end() noexcept;

        template <class OtherArrayType>
        bool operator== (const OtherArrayType& other) const;

        template <class OtherArrayType>
        bool operator!= (const OtherArrayType& other) const;
    };

    template <typename ValueType>
    class ScopedValueSetter
    {
    public:
        ScopedValueSetter (ValueType& valueToSet, ValueType newValue);
        ~ScopedValueSetter();
    };
}
