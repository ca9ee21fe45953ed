#pragma once

#include <juce_core/juce_core.h>

// SHA-256 digests as lower-case hexadecimal, of bytes and of whole files
// read a piece at a time, so that an installer of any size costs little
// memory. Any thread.
namespace zunor
{
juce::String sha256Hex (const void* data, std::size_t size);
juce::String sha256Hex (const juce::MemoryBlock& bytes);

// The digest of a regular file reached without following a link in its
// last step; empty when it is anything else or cannot be read through.
juce::String sha256OfFile (const juce::File& file);
} // namespace zunor
