#pragma once

#include "state/StartupSound.h"

#include <juce_core/juce_core.h>

// The writing side of the startup sound: the snapshot files in "Startup
// Sounds" and the one-line preference beside them in the application-data
// root. Every writer in every process holds the startup-sound lock while it
// changes either, and replaces files only by moving finished temporary files
// over them, so a reader sees the old choice or the new one. Any thread but
// the audio thread.
namespace zunor
{
// What a new startup choice is called: CR, LF and TAB become blanks, the
// result is trimmed and cut to 128 characters, and an empty name becomes
// "Custom startup sound".
juce::String cleanStartupSoundName (const juce::String& name);

// Makes `bytes` (a whole project state, 1 byte to 160 MiB) the startup sound
// of new instances under the name given. On failure the previous choice and
// its snapshot are untouched.
juce::Result storeStartupSound (const juce::File& root, const juce::MemoryBlock& bytes, const juce::String& name);

// Makes the factory sound the startup sound again and removes the snapshot
// the previous choice named.
juce::Result resetStartupSound (const juce::File& root);

// Replaces "startup-sound.json" with `preference` as one line of JSON.
juce::Result writeStartupPreference (const juce::File& root, const juce::var& preference);

// Removes the snapshot `previous` named, unless it is `newFile`, its name
// fails the snapshot-name rule, or it or its folder is a link. A failure to
// delete is ignored.
void deleteReplacedStartupSound (const juce::File& root, const StartupSoundPreference& previous,
                                 const juce::String& newFile);
} // namespace zunor
