#pragma once

#include <juce_core/juce_core.h>

namespace zunor
{
// Only the file names the startup-sound feature writes: "sound-", then
// lower-case letters, digits and hyphens, then ".zunor", at most 80
// characters and no folder part. Anything named in the preference file is
// checked with this before a file is touched.
bool isValidStartupSoundFileName (const juce::String& name);
} // namespace zunor
