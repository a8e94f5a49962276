/*
 * Takes a snapshot of the MIDI ports and of the controller's state, and renders it as text for
 * people or as JSON for scripts. read() fills the listing through the manager; toText() and
 * toJson() then work from that snapshot without asking the manager again, so both describe the
 * same moment. UpdateAvailability judges the reported version in both forms. The JSON goes through
 * toStrictJson() last, once the whole text exists.
 */
#include "app/PortListing.h"

#include "device/BuiltInFirmware.h"
#include "device/UpdateAvailability.h"
#include "midi/ControllerPortNames.h"
#include "midi/PrintableText.h"
#include "ui/UpdateTexts.h"

#include <algorithm>

namespace
{
    /** The framework writes a bell in a string as \a, which JSON does not know: a port may be
        named with one, and a reader would then reject the whole listing.
    */
    juce::String toStrictJson (const juce::String& json)
    {
        juce::String strict;
        strict.preallocateBytes (json.getNumBytesAsUTF8());

        for (auto p = json.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            // Every backslash in the framework's output begins an escape: the next character is
            // its own, never the start of another.
            if (c == '\\' && ! p.isEmpty())
            {
                const auto escaped = p.getAndAdvance();
                strict << (escaped == 'a' ? juce::String ("\\u0007") : juce::String ("\\") + juce::String::charToString (escaped));
                continue;
            }

            strict << juce::String::charToString (c);
        }

        return strict;
    }

    // Keeps the order of the devices. A port that matches neither of the controller's names stays
    // in the list with an empty controllerName, which is how the rest of the code tells other
    // devices apart.
    juce::Array<PortListing::Port> describe (const MidiManager& manager, const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        juce::Array<PortListing::Port> ports;

        for (const auto& device : devices)
        {
            PortListing::Port port { device.name, {} };

            // Both names are tried without stopping at a match: should a port match both, the
            // later one, usbAudioPortName, is kept.
            for (const auto& name : { productPortName, usbAudioPortName })
                if (manager.isPortFor (name, device))
                    port.controllerName = name;

            ports.add (port);
        }

        return ports;
    }

    // Two decimals at all times, as a string: 1.1 becomes "1.10", where a JSON number would lose
    // the trailing zero.
    juce::String versionNumber (double version)
    {
        return juce::String (version, 2);
    }

    juce::String describeUpdate (std::optional<bool> isAvailable)
    {
        if (! isAvailable.has_value())
            return "unknown until the controller reports its version";

        return *isAvailable ? "available" : "none, the controller is up to date";
    }

    juce::var toVar (const juce::Array<PortListing::Port>& ports)
    {
        juce::Array<juce::var> list;

        for (const auto& port : ports)
        {
            // The var made below shares ownership by reference count and deletes the object with
            // its last reference. The unique_ptr must therefore release it, or it would be deleted
            // twice.
            auto object = std::make_unique<juce::DynamicObject>();
            object->setProperty ("name", port.name);
            object->setProperty ("controller", port.controllerName.isNotEmpty());

            if (port.controllerName.isNotEmpty())
                object->setProperty ("controllerName", port.controllerName);

            list.add (juce::var (object.release()));
        }

        return list;
    }
}

// Port and version come from the caller's detection, while the port lists are read here, so the
// given port may already be missing from them. controllerName then stays empty although
// controllerPort is set.
PortListing PortListing::read (const MidiManager& manager, const juce::String& port, FirmwareVersion version, bool anotherUpdate)
{
    PortListing listing;
    // Either source is enough: the caller's own knowledge or what the manager sees now.
    listing.anotherUpdateRunning = anotherUpdate || manager.isAnotherUpdateRunning();
    listing.inputs = describe (manager, manager.getAvailableInputs());
    listing.outputs = describe (manager, manager.getAvailableOutputs());
    listing.midiSystem = manager.getSystemAvailability();
    listing.controllerPort = port;
    // A version without a port would belong to a controller that is no longer listed, so it is
    // dropped.
    listing.firmwareVersion = port.isEmpty() ? FirmwareVersion() : version;

    for (const auto& output : listing.outputs)
        if (output.name == port)
            listing.controllerName = output.controllerName;

    return listing;
}

int PortListing::countControllerOutputs() const
{
    // Outputs only: a controller that is also listed as an input would otherwise count twice.
    return (int) std::count_if (outputs.begin(), outputs.end(), [] (const Port& p) { return p.controllerName.isNotEmpty(); });
}

juce::String PortListing::toText() const
{
    juce::String text;

    // The pairs hold the arrays' addresses, so one loop serves both lists without copying them.
    for (const auto& [title, ports] : { std::pair ("MIDI inputs:", &inputs), std::pair ("MIDI outputs:", &outputs) })
    {
        text << title << "\n";

        if (ports->isEmpty())
            text << (midiSystem.isOpen ? "  (none)\n" : "  (none: the computer's MIDI system could not be opened)\n");

        for (const auto& p : *ports)
            text << "  " << PrintableText::escape (p.name)
                 << (p.controllerName.isEmpty() ? juce::String() : "  <- the controller, as \"" + p.controllerName + "\"") << "\n";
    }

    // The order matters: without a port the version is unknown too, and testing the version first
    // would report a silent controller where there is none.
    if (controllerPort.isEmpty())
        text << "Controller: not found\n";
    else if (! firmwareVersion.known)
        text << "Controller: " << PrintableText::quote (controllerPort) << ", no version reported (in its recovery mode, or busy)\n";
    else
        text << "Controller: " << PrintableText::quote (controllerPort) << ", " << UpdateTexts::describeVersion (firmwareVersion.toNumber()) << "\n";

    if (const auto count = countControllerOutputs(); count > 1)
        text << "Several controllers: " << count << " of the outputs above are a controller's, and any of them may have "
             << "answered. An update is refused until all but the one to update are unplugged.\n";

    text << "Built-in firmware: " << UpdateTexts::describeVersion (BuiltInFirmware::version) << "\n";

    if (controllerPort.isNotEmpty())
        text << "Update: " << describeUpdate (UpdateAvailability::isUpdateAvailable (firmwareVersion)) << "\n";

    if (anotherUpdateRunning)
        text << UpdateTexts::anotherUpdateRunning << " Nothing was sent to it.\n";

    return text;
}

juce::String PortListing::toJson() const
{
    auto controller = std::make_unique<juce::DynamicObject>();
    controller->setProperty ("found", controllerPort.isNotEmpty());
    // An empty var is written as null. Scripts thus find the same keys in each listing and can
    // tell an absent value from an empty string.
    controller->setProperty ("port", controllerPort.isEmpty() ? juce::var() : juce::var (controllerPort));
    controller->setProperty ("name", controllerName.isEmpty() ? juce::var() : juce::var (controllerName));
    controller->setProperty ("firmwareVersion", ! firmwareVersion.known ? juce::var() : juce::var (versionNumber (firmwareVersion.toNumber())));
    controller->setProperty ("count", countControllerOutputs());

    const auto updateAvailable = UpdateAvailability::isUpdateAvailable (firmwareVersion);
    controller->setProperty ("updateAvailable", updateAvailable.has_value() ? juce::var (*updateAvailable) : juce::var());

    auto system = std::make_unique<juce::DynamicObject>();
    system->setProperty ("open", midiSystem.isOpen);
    system->setProperty ("reason", midiSystem.isOpen ? juce::var() : juce::var (midiSystem.reason));

    auto root = std::make_unique<juce::DynamicObject>();
    root->setProperty ("midiSystem", juce::var (system.release()));
    root->setProperty ("inputs", toVar (inputs));
    root->setProperty ("outputs", toVar (outputs));
    root->setProperty ("controller", juce::var (controller.release()));
    root->setProperty ("builtInFirmwareVersion", versionNumber (BuiltInFirmware::version));
    root->setProperty ("anotherUpdateRunning", anotherUpdateRunning);

    // The argument true puts the whole object on one line, and the newline ends it, so a script
    // can read the listing as a single line.
    return toStrictJson (juce::JSON::toString (juce::var (root.release()), true)) + "\n";
}
