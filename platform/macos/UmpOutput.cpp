#include "platform/macos/UmpOutput.h"

UmpOutput::UmpOutput (SendFunction sendToUse)
    : send (std::move (sendToUse))
{
}

bool UmpOutput::sendMessageNow (const juce::MidiMessage& message)
{
    UmpStreamPacker::Words words;

    if (! packer.pack (message.getRawData(), (std::size_t) message.getRawDataSize(), words))
        return false;

    // A lone F0 opens a SysEx without a byte to carry yet: the next slice's packets begin it.
    if (words.empty())
        return true;

    // The packer follows the stream even when the system refuses the words; the message as a
    // whole then counts as not sent.
    return send (words);
}
