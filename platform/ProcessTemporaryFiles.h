#pragma once

#include <juce_core/juce_core.h>

// Working names for what a save writes before it moves it into place. Each
// carries the id of the process that writes it, so that a later save into the
// same folder can tell the leftover of a save that was killed midway from a
// save another process is running now, and remove only the first. Any thread.
namespace zunor::platform
{
// The prefix of the hidden file a preset save writes beside its target.
inline constexpr const char* presetSavePrefix = ".zunor-preset-save-";

// A name in `folder` that no other save uses:
// "<prefix><id of this process>-<random hex><suffix>". The prefix begins
// with a dot so that the file or folder stays hidden while it is written.
juce::File processTemporaryChild (const juce::File& folder, const juce::String& prefix, const juce::String& suffix);

// Removes from `folder` every file and folder named as above with `prefix`
// whose process no longer runs. Another process's save, one of this process
// and anything reached through a link are left alone, as is whatever cannot
// be removed.
void removeAbandonedTemporaries (const juce::File& folder, const juce::String& prefix);

// The preset-save form of both: clears the folder of `target` of abandoned
// preset saves, then names the hidden file to write before it replaces
// `target`.
juce::File startPresetSave (const juce::File& target);
} // namespace zunor::platform
