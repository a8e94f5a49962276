#include "platform/windows/WindowsMidiSystem.h"

#include "platform/windows/WinMmOutput.h"

#include <windows.h>

std::unique_ptr<MidiOutputPort> WindowsMidiSystem::openOutput (const juce::MidiDeviceInfo& device)
{
    return WinMmOutput::open (device);
}

bool WindowsMidiSystem::carriesSysexSlices() const
{
    return ! isRunningUnderWine();
}

bool WindowsMidiSystem::isRunningUnderWine()
{
    // ntdll is loaded into every process: looking at it loads nothing.
    const auto ntdll = GetModuleHandleW (L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
}

// Chosen by the build: this folder is compiled only on Windows.
std::shared_ptr<MidiSystem> MidiSystem::createNative()
{
    return std::make_shared<WindowsMidiSystem>();
}
