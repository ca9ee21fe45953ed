#pragma once

#include <juce_core/juce_core.h>

// Which copy of an installed content folder is read: the managed copy in
// Optional Content when it is owned, present and has its index (and, for
// recipe packs, is not older than the installed one), otherwise the
// installed folder. Never fails, takes no lock and writes nothing.
namespace zunor
{
// `installedFolder` is one of the installed content folders (by its exact
// name); any other folder is returned unchanged. An empty locations file
// means the default one.
juce::File resolveInstalledContentFolder (const juce::File& installedFolder, const juce::File& locationsFile);

// The "contentRevision" of a content index, 0 when it is missing, not an
// integer, below 1, or the index cannot be read.
juce::int64 readContentRevision (const juce::File& indexFile);
} // namespace zunor
