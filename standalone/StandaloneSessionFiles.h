#pragma once

#include <juce_data_structures/juce_data_structures.h>

class ZunorAudioProcessor;

// The standalone program's session files: the last session restored at every
// start and saved at every quit, the one before it kept as a backup, and a
// copy of anything unreadable made before anything could overwrite it. The
// task bodies run on threads of their own; the application reads the flags
// only after it has collected a task's result.
namespace zunor
{
inline constexpr const char* lastSessionFileName = "Last session.zunor";
inline constexpr const char* previousSessionFileName = "Previous session.zunor";

// What the session tasks share with the application that owns them.
struct StandaloneSession
{
    juce::File folder;                          // "Standalone" in the application-data root
    bool lastSessionTrusted = false;            // restored or written by this run: a save may back it up
    bool mayWriteSession = true;                // false once a copy of an unreadable file failed
    juce::PropertiesFile* profile = nullptr;    // not owned
    juce::PropertySet* appProperties = nullptr; // not owned
};

// The start's restore: the last session, else the previous one, else a
// project an earlier release left in the profile, else the startup sound. A
// failed result may still carry a notice about a sound that was restored.
juce::Result restoreStandaloneSession (StandaloneSession& session, ZunorAudioProcessor& processor,
                                       const juce::String& legacyProjectText, const juce::File& unreadableSettingsFile);

// The quit's save: the current project becomes the last session (the trusted
// former one becomes the previous session), then the profile is written.
juce::Result saveStandaloneSession (StandaloneSession& session, ZunorAudioProcessor& processor);

// Restores "Previous session.zunor", copying it aside first when it does not open.
juce::Result restorePreviousSession (StandaloneSession& session, ZunorAudioProcessor& processor);

// Copies every property of `from` into `to`, holding one set's lock at a time:
// PropertySet::addAllPropertiesFrom holds the source's lock while it takes the
// target's, so copying the profile in at the start and back out at the quit
// took the two locks in opposite orders. `from` is only read (JUCE hands its
// values out through a non-const accessor).
void copyAllProperties (juce::PropertySet& from, juce::PropertySet& to);

// A successful restore becomes the settings notice when the profile was unreadable.
juce::Result applySettingsNotice (const juce::File& unreadableSettingsFile, juce::Result result);

// Checks the snapshot and writes it as "Last session.zunor", first backing
// up the former one when `backUp` is set and it is a file.
juce::Result writeSessionFile (const juce::File& folder, const juce::MemoryBlock& snapshot, bool backUp);

// Writes a hidden file beside the target, flushes it and moves it over the
// target: the target is the old file or the whole new one.
juce::Result replaceFileContents (const juce::File& target, const juce::MemoryBlock& bytes);

// Copies an unreadable "Last session.zunor" to the next free "Unreadable session" name.
juce::Result preserveUnreadableSession (const juce::File& folder);

// Copies an unreadable profile once to "Unreadable app settings.settings".
juce::Result preserveUnreadableSettings (const juce::File& folder, const juce::File& settingsFile);
} // namespace zunor
