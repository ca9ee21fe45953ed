#pragma once

#include <juce_core/juce_core.h>

// The user's folder of saved presets for one workspace.
namespace zunor
{
// The file name stem a preset saved under `name` gets: without a trailing
// ".zunor", control characters dropped, characters no file system takes in a
// name replaced by "_", at most 100 characters, no dots or blanks at either
// end, and "Untitled zunor" when nothing is left. Any thread.
juce::String sanitisePresetName (const juce::String& name);
} // namespace zunor
