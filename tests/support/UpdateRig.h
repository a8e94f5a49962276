#pragma once

#include "device/BuiltInFirmware.h"
#include "emulator/EmulatedController.h"
#include "engine/ApplicationEngine.h"
#include "engine/UpdateConfirmation.h"
#include "support/MessageLoop.h"
#include "support/RecordingEngineListener.h"

#include <algorithm>

/** The whole updater beneath its window (port manager, engine, detection) in front of an
    emulated controller, all running in real time on the message loop.
*/
struct UpdateRig
{
    UpdateRig() : UpdateRig (EmulatedController::Options()) {}

    /** The engine sends at the controller's pace times transferTimeScale and waits for the
        controller's return on the given clock.
    */
    explicit UpdateRig (EmulatedController::Options controllerOptions, double transferTimeScale = 1.0,
                        Clock& returnWaitClock = Clock::getSystemClock())
        : controller (system, std::move (controllerOptions)),
          engine (new ApplicationEngine (manager, transferTimeScale, returnWaitClock))
    {
        engine->addListener (&listener);
    }

    /** The same with the port manager's sends under this update lock: one that other
        processes share, in place of the virtual system's own.
    */
    UpdateRig (std::unique_ptr<UpdateLock> updateLock, EmulatedController::Options controllerOptions, double transferTimeScale = 1.0)
        : controller (system, std::move (controllerOptions)),
          manager (new MidiManager (system, MidiManager::Polling::automatic, std::move (updateLock))),
          engine (new ApplicationEngine (manager, transferTimeScale))
    {
        engine->addListener (&listener);
    }

    /** A controller with these options on a system with this naming rule. */
    UpdateRig (VirtualMidiSystem::PortNaming naming, EmulatedController::Options options)
        : system (std::make_shared<VirtualMidiSystem> (naming)), controller (system, std::move (options))
    {
        engine->addListener (&listener);
    }

    ~UpdateRig()
    {
        engine = nullptr;
        manager = nullptr;
    }

    /** The program's SysEx messages that reached the controller after the given time. */
    std::vector<VirtualMidiSystem::ReceivedMessage> firmwareSlicesSince (double timeMs) const
    {
        std::vector<VirtualMidiSystem::ReceivedMessage> slices;

        for (const auto& r : controller.getReceived())
            if (r.timeMs >= timeMs && ! isIdentityRequest (r.message) && ! isUpdateModeCommand (r.message))
                slices.push_back (r);

        return slices;
    }

    /** Every message that reached the controller from the first time to the last, both included. */
    size_t messagesBetween (double fromMs, double toMs) const
    {
        const auto received = controller.getReceived();
        return (size_t) std::count_if (received.begin(), received.end(),
                                       [&] (const auto& r) { return r.timeMs >= fromMs && r.timeMs <= toMs; });
    }

    std::vector<VirtualMidiSystem::ReceivedMessage> updateModeCommands() const
    {
        std::vector<VirtualMidiSystem::ReceivedMessage> commands;

        for (const auto& r : controller.getReceived())
            if (isUpdateModeCommand (r.message))
                commands.push_back (r);

        return commands;
    }

    static bool isIdentityRequest (const juce::MidiMessage& m)
    {
        return m.getRawDataSize() == 6 && m.getRawData()[1] == 0x7e && m.getRawData()[4] == 0x01;
    }

    static bool isUpdateModeCommand (const juce::MidiMessage& m)
    {
        return juce::Array<juce::uint8> (m.getRawData(), m.getRawDataSize()) == BuiltInFirmware::createUpdateModeCommand();
    }

    bool waitForStatus (int status, int timeoutMs)
    {
        return MessageLoop::runUntil ([this, status] { return engine->getUpdateStatus() == status; }, timeoutMs);
    }

    bool waitForVersion (double version, int timeoutMs = 5000)
    {
        return MessageLoop::runUntil ([this, version] { return listener.hasReportedVersion (version); }, timeoutMs);
    }

    /** The longest the program itself may wait for the controller's return after the run that
        has just completed: its whole wait from the completion, begun again when the controller
        restarts late in it, and a few of its looks.
    */
    int returnTimeoutMs()
    {
        return engine->getUpdateConfirmation().getWaitMs() + UpdateConfirmation::returnWaitMs + 10 * UpdateConfirmation::checkIntervalMs;
    }

    /** After a completed run: waits as long as the program itself for its verdict on the
        controller's return, then for detection to report this version. The verdict is the
        engine's getConfirmation().
    */
    bool waitForReturnedVersion (double version)
    {
        return MessageLoop::runUntil ([this] { return engine->getConfirmation() != ApplicationEngine::awaitingReturn; }, returnTimeoutMs())
            && waitForVersion (version);
    }

    /** What the engine said and what the controller made of it, for a failure message. */
    juce::String describe() const
    {
        const auto verdict = controller.getLastVerdict();
        juce::StringArray said;

        for (const auto& e : listener.withoutHardware())
            if (! e.startsWith ("progress") && (said.isEmpty() || said[said.size() - 1] != e))
                said.add (e);

        return "engine said (progress left out): " + said.joinIntoString (", ")
             + "\ncontroller state " + juce::String ((int) controller.getState())
             + ", received " + juce::String ((int) controller.getReceived().size()) + " messages"
             + ", last verdict: " + (verdict.has_value() ? (verdict->isAccepted() ? juce::String ("accepted") : verdict->reason) : juce::String ("none"));
    }

    std::shared_ptr<VirtualMidiSystem> system = std::make_shared<VirtualMidiSystem>();
    EmulatedController controller;
    MidiManager::Ptr manager = new MidiManager (system);
    ApplicationEngine::Ptr engine { new ApplicationEngine (manager) };
    RecordingEngineListener listener;

    /** A whole update: five seconds of wait, 575 ticks of 259 ms, and some slack. */
    static constexpr int updateTimeoutMs = 5000 + 575 * 259 + 30000;
};
