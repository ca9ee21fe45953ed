#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <map>
#include <set>

namespace zunor
{
// The standalone program's settings profile: the framework's properties file
// named after the program, never saved by itself (only the session save
// writes it), at the framework's default place.
juce::PropertiesFile::Options standaloneProfileOptions();

// The profile lock's name: "ZunorStandalone-" and the hash of the profile's path.
juce::String profileLockName (const juce::File& profileFile);

// Which MIDI inputs the user wants open, kept also for inputs that are not
// plugged in, and which inputs the last refresh saw.
struct MidiInputPreferences
{
    std::map<juce::String, bool> enabledById;
    std::set<juce::String> knownInputs;
};

// How the preferences reach the audio device manager; tests put their own in.
struct MidiInputSwitches
{
    std::function<bool (const juce::String& identifier)> isEnabled;
    std::function<void (const juce::String& identifier, bool enabled)> setEnabled;
};

// The switches of a real device manager.
MidiInputSwitches midiInputSwitchesOf (juce::AudioDeviceManager& deviceManager);

// Fills the map from the stored JSON array of {"id": text, "enabled": bool};
// malformed elements are skipped, a later element replaces an earlier one,
// and anything but an array leaves the map as it was.
void parseMidiInputPreferences (std::map<juce::String, bool>& enabledById, const juce::String& jsonText);

// The map as one line of JSON, in key order.
juce::String midiInputPreferencesToJson (const std::map<juce::String, bool>& enabledById);

// Brings the device manager in line with the preferences: a newly seen input
// gets its stored wish (enabled when there is none), a known one hands its
// current state to the preferences, a vanished one is switched off. Answers
// whether an input vanished.
bool applyMidiInputPreferences (MidiInputPreferences& preferences, const juce::Array<juce::MidiDeviceInfo>& available,
                                const MidiInputSwitches& switches);

// The names of the listed inputs that are switched on, in list order, joined with ", ".
juce::String enabledMidiInputSummary (const juce::Array<juce::MidiDeviceInfo>& available, const MidiInputSwitches& switches);

// Sustain off, then all notes off, on each of the 16 channels: what stops
// notes held through an input that went away.
void queueHeldNotesRelease (juce::MidiMessageCollector& collector);
} // namespace zunor
