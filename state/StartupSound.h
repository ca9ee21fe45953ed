#pragma once

#include <juce_core/juce_core.h>

namespace zunor
{
// Where the startup choice lives, inside the application data root.
inline constexpr const char* startupPreferenceFileName = "startup-sound.json";
inline constexpr const char* startupSoundsFolderName = "Startup Sounds";

// Writers and readers of the startup sound in every process meet on this
// lock: the prefix plus the root's path hash (platform::lockNameFor).
inline constexpr const char* startupSoundLockPrefix = "ZunorStartupSound-";
inline constexpr int startupSoundLockTimeoutMs = 2000;

// The factory sound a new instance starts with when the user chose none.
inline constexpr const char* factoryStartupSoundName = "Vidarud Ezidiv";

inline constexpr juce::int64 largestStartupPreferenceBytes = 8192;
inline constexpr juce::int64 largestStartupSnapshotBytes = 167772160;

// The user's startup choice: an empty file means the factory sound. `result`
// tells whether the preference file could be read; when it could not, the
// rest is the factory default.
struct StartupSoundPreference
{
    juce::String name { factoryStartupSoundName };
    juce::String file;
    juce::Result result { juce::Result::ok() };
};

// Reads "startup-sound.json" in `folder` (the application data root). A
// missing file is the factory sound; anything but a well-formed schema 1
// choice of the factory sound or of a snapshot with a 1 to 128 character name
// and a valid snapshot file name is unreadable. Takes no lock.
StartupSoundPreference readStartupPreference (const juce::File& folder);

// Under the startup-sound lock, reads the preference into `preference` and,
// when it names a snapshot, the snapshot's bytes from "Startup Sounds" into
// `bytes`. A lock that stays held for 2 s fills nothing; a snapshot that
// cannot be read leaves `bytes` as it was and fails, while `preference`
// still names it. An unreadable preference is reported in
// `preference.result`, not in the answer.
juce::Result loadStartupSound (const juce::File& folder, StartupSoundPreference& preference, juce::MemoryBlock& bytes);
} // namespace zunor
