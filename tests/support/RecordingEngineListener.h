#pragma once

#include "engine/ApplicationEngine.h"

#include <vector>

/** Records every delivery of the engine, in order, as "kind value" lines. */
struct RecordingEngineListener : public ApplicationEngine::Listener
{
    void updateStatusChanged (int newStatus) override { events.add ("status " + juce::String (newStatus)); }
    void updateProgressChanged (double newProgress) override { events.add ("progress " + juce::String (newProgress)); }
    void updateErrorOccurred (int errorCode) override { events.add ("error " + juce::String (errorCode)); }

    void firmwareVersionChanged (double newVersion) override
    {
        events.add ("version " + juce::String (newVersion));
        lastVersion = newVersion;
    }

    void hardwareDetectedChanged (bool isDetected) override
    {
        events.add ("hardware " + juce::String (isDetected ? "true" : "false"));
        lastHardware = isDetected;
        ++numHardwareReports;
    }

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
    double lastVersion = -1.0;
    bool lastHardware = false;
    int numHardwareReports = 0;
};
