#pragma once

// The CoreMIDI and CoreFoundation names that midi/CoreMidiOutput.mm uses, declared from Apple's
// documentation of them, so that the file can be type-checked where there is no macOS SDK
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

    // Strings (CoreFoundation): a constant string from a literal.
    typedef const struct __CFString* CFStringRef;
    #define CFSTR(cString) ((CFStringRef) __builtin___CFStringMakeConstantString ("" cString ""))

    // Objects: every reference is an object's 32-bit handle.
    typedef UInt32 MIDIObjectRef;
    typedef MIDIObjectRef MIDIClientRef;
    typedef MIDIObjectRef MIDIPortRef;
    typedef MIDIObjectRef MIDIEndpointRef;

    typedef UInt64 MIDITimeStamp;

    enum MIDIProtocolID : SInt32
    {
        kMIDIProtocol_1_0 = 1,
        kMIDIProtocol_2_0 = 2
    };

    // Event lists: variable-length lists of packets of 32-bit Universal MIDI Packet words.
    #pragma pack(push, 4)
    struct MIDIEventPacket
    {
        MIDITimeStamp timeStamp;
        UInt32 wordCount;
        UInt32 words[64];
    };

    struct MIDIEventList
    {
        MIDIProtocolID protocol;
        UInt32 numPackets;
        MIDIEventPacket packet[1];
    };
    #pragma pack(pop)

    struct MIDINotification;
    typedef void (^MIDINotifyBlock) (const MIDINotification* message);

    // Clients and ports.
    OSStatus MIDIClientCreateWithBlock (CFStringRef name, MIDIClientRef* outClient, MIDINotifyBlock notifyBlock);
    OSStatus MIDIOutputPortCreate (MIDIClientRef client, CFStringRef portName, MIDIPortRef* outPort);
    OSStatus MIDIPortDispose (MIDIPortRef port);

    // Destinations.
    ItemCount MIDIGetNumberOfDestinations (void);
    MIDIEndpointRef MIDIGetDestination (ItemCount destIndex);

    // Building and sending event lists (macOS 11 and later).
    MIDIEventPacket* MIDIEventListInit (MIDIEventList* evtlist, MIDIProtocolID protocol);
    MIDIEventPacket* MIDIEventListAdd (MIDIEventList* evtlist, ByteCount listSize, MIDIEventPacket* curPacket,
                                       MIDITimeStamp time, ByteCount wordCount, const UInt32* words);
    OSStatus MIDISendEventList (MIDIPortRef port, MIDIEndpointRef dest, const MIDIEventList* evtlist);
}
