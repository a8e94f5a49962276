#pragma once

// The MacTypes and CoreFoundation names that the macOS files use, declared from Apple's
// documentation of them, so that the files can be type-checked where there is no macOS SDK
// (tests/macos/typecheck.sh). Only for that check: nothing is built against it.

extern "C"
{
    // Scalar types (MacTypes).
    typedef unsigned int UInt32;
    typedef signed int SInt32;
    typedef unsigned long long UInt64;
    typedef SInt32 OSStatus;
    typedef unsigned long ItemCount;
    typedef unsigned long ByteCount;

    enum
    {
        noErr = 0
    };

    // Objects: released by the one who created them.
    typedef const void* CFTypeRef;
    void CFRelease (CFTypeRef cf);

    typedef const struct __CFAllocator* CFAllocatorRef;
    extern const CFAllocatorRef kCFAllocatorDefault;

    // Strings: a constant string from a literal, or a new one from C text.
    typedef const struct __CFString* CFStringRef;
    #define CFSTR(cString) ((CFStringRef) __builtin___CFStringMakeConstantString ("" cString ""))

    typedef UInt32 CFStringEncoding;

    enum
    {
        kCFStringEncodingUTF8 = 0x08000100
    };

    CFStringRef CFStringCreateWithCString (CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
}
