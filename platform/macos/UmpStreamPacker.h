#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/** Turns the bytes of successive sends to one output into the 32-bit words of Universal MIDI
    Packets for a MIDI 1.0 event list, all in group 0.

    - A channel voice message becomes one MIDI 1.0 channel voice packet (message type 2); a
      system common or real-time message one system packet (message type 1).
    - SysEx leaves as 64-bit SysEx7 packets (message type 3) of at most 6 data bytes each,
      without its F0 and F7: Start, Continue... End, or Complete when the whole message fits
      in one packet. A SysEx message may arrive in slices over several sends: while it is
      unfinished the packer keeps it open, so a slice continues the message that the previous
      slice began. Every byte of a send is in the words when pack() returns: a slice's last
      bytes leave as a shorter packet (Continue, or Start when nothing of the message has left
      yet), and nothing waits for the next send.

    Each send holds one message, or one slice of a SysEx message. A send that cannot be packed
    is refused whole: no words, and the packer's state stays as it was, as if the send had
    never been made. That is the case for a data byte of 0x80 or more inside a SysEx (F7 ends
    it; a real-time byte there is refused too, since the program never interleaves one), for a
    short message of the wrong length, for a slice with no open SysEx to continue, and for
    anything after an F7.

    A message that is not real-time, sent while a SysEx is open, first closes the open SysEx
    with an empty End packet, as its status byte would end the SysEx on a cable; the event list
    thus never holds a Start without its End. A real-time message leaves the open SysEx alone.
*/
class UmpStreamPacker
{
public:
    using Words = std::vector<std::uint32_t>;

    /** Appends the words of one send; false, with nothing appended, when the send is refused. */
    bool pack (const std::uint8_t* data, std::size_t numBytes, Words& words);

    /** Whether a SysEx message has begun and not yet ended. */
    bool isInsideSysex() const { return insideSysex; }

    /** The number of words in the packet that begins with this word, from its message type. */
    static std::size_t getPacketSize (std::uint32_t firstWord);

    static constexpr int maxSysexBytesPerPacket = 6;

    /** The status nibble of a SysEx7 packet. */
    enum class SysexStatus : std::uint8_t
    {
        complete = 0x0,
        start = 0x1,
        continuing = 0x2,
        end = 0x3
    };

private:
    bool packMessage (const std::uint8_t* data, std::size_t numBytes, Words& words);
    bool packSysexBytes (const std::uint8_t* data, std::size_t numBytes, Words& words);
    bool packShortMessage (const std::uint8_t* data, std::size_t numBytes, Words& words);
    void closeOpenSysex (Words& words);

    bool insideSysex = false;

    // Whether a packet of the open SysEx has already left: the next one then continues it.
    bool sysexPacketSent = false;
};
