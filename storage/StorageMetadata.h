#pragma once

#include <juce_core/juce_core.h>

// The storage code's own small JSON documents (the locations file, owner
// markers, library-root records, content indexes): one bounded reader and one
// writer that never leaves half a file in place of a good one. Neither locks;
// writers of shared files hold the storage lock meanwhile.
namespace zunor
{
// The limit of the locations file, owner markers and library-root records.
inline constexpr juce::int64 storageMetadataBytes = 16384;

// Reads a JSON object from a regular, unlinked file of 1 to byteLimit bytes.
// `out` changes only on success.
juce::Result readJsonFile (const juce::File& file, juce::var& out, juce::int64 byteLimit);

// Writes `value` as one line of UTF-8 to a hidden file beside `file`, which
// then replaces it; on failure the previous file stays as it was.
juce::Result writeJsonFileAtomically (const juce::File& file, const juce::var& value);

// Whether `value` is an integer (of either width) equal to `expected`.
bool isJsonInteger (const juce::var& value, juce::int64 expected);
} // namespace zunor
