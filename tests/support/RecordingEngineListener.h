#pragma once

#include "engine/ApplicationEngine.h"

#include <vector>

/** Records every delivery of the engine, in order, as "kind value" lines, and the versions,
    presence and confirmations reported, each in its own list.
*/
struct RecordingEngineListener : public ApplicationEngine::Listener
{
    void updateStatusChanged (int newStatus) override { events.add ("status " + juce::String (newStatus)); }
    void updateProgressChanged (double newProgress) override { events.add ("progress " + juce::String (newProgress)); }
    void updateErrorOccurred (int errorCode) override { events.add ("error " + juce::String (errorCode)); }

    void firmwareVersionChanged (double newVersion) override
    {
        events.add ("version " + juce::String (newVersion));
        versions.add (newVersion);
    }

    void hardwareDetectedChanged (bool isDetected) override
    {
        events.add ("hardware " + juce::String (isDetected ? "true" : "false"));
        detected.add (isDetected);
    }

    /** Kept apart from the events: they come from a notifier of their own. */
    void updateConfirmationChanged (int confirmation) override { confirmations.add (confirmation); }

    /** The same for the news of another copy's update. */
    void anotherUpdateRunningChanged (bool isRunning) override { anotherUpdate.add (isRunning); }
    /** Kept apart too: they come with every status. */
    void updatePortWaitChanged (int portWait) override { portWaits.add (portWait); }
    void updateOtherSendersChanged (const OtherSenders& senders) override { otherSenders = senders; }

    /** The presence most recently reported; false before any report. */
    bool isHardwareDetected() const { return detected.getLast(); }

    bool hasReportedVersion (double version) const { return ! versions.isEmpty() && versions.getLast() == version; }

    /** The events without the hardware reports, which repeat after every detection poll. */
    juce::StringArray withoutHardware() const
    {
        juce::StringArray result;

        for (const auto& e : events)
            if (! e.startsWith ("hardware"))
                result.add (e);

        return result;
    }

    juce::StringArray events;
    juce::Array<double> versions;
    juce::Array<bool> detected;
    juce::Array<int> confirmations;
    juce::Array<bool> anotherUpdate;
    juce::Array<int> portWaits;
    OtherSenders otherSenders;
};
