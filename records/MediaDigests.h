#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace zunor
{
// The SHA-256 of an encoded file's bytes as hex, computed once per file object
// and kept while the object lives: a file object's bytes never change after
// it is made, so the digest cannot go stale. Any thread; the hashing runs
// outside every lock, so callers that must not hash while holding a lock of
// their own call this for new files before they take it.
juce::String mediaDigest (const std::shared_ptr<const juce::MemoryBlock>& file);

// Keeps a digest the caller has just computed from the file object's bytes
// (as mediaDigest does), so that they are not hashed a second time.
void keepMediaDigest (const std::shared_ptr<const juce::MemoryBlock>& file, const juce::String& digest);
} // namespace zunor
