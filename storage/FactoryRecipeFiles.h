#pragma once

#include <juce_core/juce_core.h>

// File access for shipped content that must never be redirected: a file is
// opened without following a link in its last step and judged through the
// opened descriptor, so nothing swapped in between a check and the read is
// trusted.
namespace zunor
{
enum class FactoryFileRead
{
    ok,
    missingOrLinked, // absent, a link, or not a regular file
    wrongSize,       // outside the limits given
    unreadable
};

// Reads the whole file into bytes (changed only on ok) when it is a regular,
// unlinked file of minimumBytes to maximumBytes.
FactoryFileRead readUnlinkedFile (const juce::File& file,
                                  juce::int64 minimumBytes,
                                  juce::int64 maximumBytes,
                                  juce::MemoryBlock& bytes);

// Whether the path itself (not a link's target) is a regular file.
bool isUnlinkedRegularFile (const juce::File& file);

// Whether the path itself (not a link's target) is a directory.
bool isUnlinkedDirectory (const juce::File& folder);
} // namespace zunor
