/*
 * Connects the standalone program's settings profile and MIDI input choices to JUCE. Stored JSON
 * becomes the enabledById map, applyMidiInputPreferences brings that map and the open devices
 * together through a pair of switches, and the map goes back to JSON for storing. knownInputs
 * carries state from one refresh to the next, so the same MidiInputPreferences object has to be
 * passed each time.
 */
#include "standalone/StandaloneProfile.h"

#include "platform/NamedLock.h"

namespace zunor
{
juce::PropertiesFile::Options standaloneProfileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Zunorium";
    options.filenameSuffix = ".settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    // A negative delay starts no save timer when a value changes; 0 would write the file at once.
    options.millisecondsBeforeSaving = -1;
    return options;
}

juce::String profileLockName (const juce::File& profileFile)
{
    return platform::lockNameFor ("ZunorStandalone-", profileFile);
}

MidiInputSwitches midiInputSwitchesOf (juce::AudioDeviceManager& deviceManager)
{
    // Both functions hold the device manager by reference, so it must outlive the returned
    // switches.
    return { [&deviceManager] (const juce::String& identifier) { return deviceManager.isMidiInputDeviceEnabled (identifier); },
             [&deviceManager] (const juce::String& identifier, bool enabled)
             { deviceManager.setMidiInputDeviceEnabled (identifier, enabled); } };
}

void parseMidiInputPreferences (std::map<juce::String, bool>& enabledById, const juce::String& jsonText)
{
    const auto parsed = juce::JSON::parse (jsonText);

    if (! parsed.isArray())
        return;

    for (const auto& element : *parsed.getArray())
    {
        const auto id = element.getProperty ("id", {});
        const auto enabled = element.getProperty ("enabled", {});

        // Both types are checked before use: {"id": "a", "enabled": 1} is skipped because 1 is a
        // number, not a bool.
        if (id.isString() && enabled.isBool())
            enabledById[id.toString()] = static_cast<bool> (enabled);
    }
}

juce::String midiInputPreferencesToJson (const std::map<juce::String, bool>& enabledById)
{
    juce::Array<juce::var> entries;

    for (const auto& [id, enabled] : enabledById)
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty ("id", id);
        entry->setProperty ("enabled", enabled);
        entries.add (juce::var (entry.release()));
    }

    return juce::JSON::toString (juce::var (entries), true);
}

bool applyMidiInputPreferences (MidiInputPreferences& preferences, const juce::Array<juce::MidiDeviceInfo>& available,
                                const MidiInputSwitches& switches)
{
    std::set<juce::String> current;

    for (const auto& input : available)
    {
        current.insert (input.identifier);

        // With the stored wishes {A: false}, no known inputs and A and B plugged in, A is switched
        // off; B has no entry, so it is switched on and stored as true.
        if (preferences.knownInputs.count (input.identifier) == 0)
        {
            const auto stored = preferences.enabledById.find (input.identifier);
            const auto wanted = stored == preferences.enabledById.end() || stored->second;
            preferences.enabledById[input.identifier] = wanted;
            switches.setEnabled (input.identifier, wanted);
        }
        else
        {
            // What the device dialog changed becomes the wish.
            preferences.enabledById[input.identifier] = switches.isEnabled (input.identifier);
        }
    }

    bool removed = false;

    for (const auto& identifier : preferences.knownInputs)
    {
        if (current.count (identifier) == 0)
        {
            // The wish stays in enabledById and applies again when the input comes back.
            switches.setEnabled (identifier, false);
            removed = true;
        }
    }

    // Replaced after the loop, which still needs the former set to find what vanished.
    preferences.knownInputs = std::move (current);
    return removed;
}

juce::String enabledMidiInputSummary (const juce::Array<juce::MidiDeviceInfo>& available, const MidiInputSwitches& switches)
{
    juce::StringArray names;

    for (const auto& input : available)
        if (switches.isEnabled (input.identifier))
            names.add (input.name);

    return names.joinIntoString (", ");
}

void queueHeldNotesRelease (juce::MidiMessageCollector& collector)
{
    for (int channel = 1; channel <= 16; ++channel)
    {
        // JUCE's collector expects times in seconds on this same counter, so 2500 ms becomes 2.5.
        const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
        // The pedal goes up first, since a synth may keep pedal-held notes sounding past
        // all-notes-off.
        collector.addMessageToQueue (juce::MidiMessage::controllerEvent (channel, 64, 0).withTimeStamp (now));
        collector.addMessageToQueue (juce::MidiMessage::allNotesOff (channel).withTimeStamp (now));
    }
}
} // namespace zunor
