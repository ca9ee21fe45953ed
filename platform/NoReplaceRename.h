#pragma once

#include <juce_core/juce_core.h>

namespace zunor::platform
{
// Moves a file or folder to `to` in one step of the file system, only while
// nothing at all is named `to`: an existing file or folder, even an empty one,
// is never replaced, also when it appeared a moment before. A file system that
// cannot promise this refuses the move; nothing ever falls back to a plain
// rename. On failure nothing moved. Any thread.
juce::Result renameWithoutReplacing (const juce::File& from, const juce::File& to);
} // namespace zunor::platform
