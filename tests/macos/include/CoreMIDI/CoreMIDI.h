#pragma once

// The CoreMIDI names that platform/macos/CoreMidiOutput.mm uses, declared from Apple's
// documentation of them, so that the file can be type-checked where there is no macOS SDK
// (tests/macos/typecheck.sh). Only for that check: nothing is built against it.

#include <CoreFoundation/CoreFoundation.h>

// Objects: every reference is an object's 32-bit handle. Apple's headers make each kind of
// reference the same MIDIObjectRef, so a port passed where a destination belongs builds there.
// Here each kind is a type of its own, stricter than the SDK, so that this check finds the mix-up
// that the compiler on macOS would let through. (Declared as C++, not in the C block: no code is
// linked against them.)
template <int kind>
struct MIDIObjectReference
{
    constexpr MIDIObjectReference (UInt32 handleToUse = 0) : handle (handleToUse) {}

    constexpr bool operator== (MIDIObjectReference other) const { return handle == other.handle; }
    constexpr bool operator!= (MIDIObjectReference other) const { return handle != other.handle; }

    UInt32 handle;
};

typedef MIDIObjectReference<1> MIDIClientRef;
typedef MIDIObjectReference<2> MIDIPortRef;
typedef MIDIObjectReference<3> MIDIEndpointRef;

extern "C"
{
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
}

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
