#pragma once

#include <juce_core/juce_core.h>

// The file rules of the cloud preset client's folder ("Cloud" under the
// application-data root): bounded reads, replace-on-success writes, digest
// checks and preset ids. Every failure throws std::runtime_error with the
// sentence to show.
namespace zunor::cloud
{
// "Cloud" in the application-data folder; never created here.
juce::File defaultCloudFolder();

// 36 characters of "0123456789abcdef-".
bool isCloudId (const juce::String& text);

// The value as text when it is a preset or draft id; throws "Invalid Cloud
// preset ID" otherwise.
juce::String checkedPresetId (const juce::var& value);

// The whole file when it is a regular file of 1 byte to 14 MiB.
juce::MemoryBlock readCloudFile (const juce::File& file);

// Writes through a temporary file beside the target, which then replaces
// it; the previous file stays on failure. With createFolder a missing
// parent is made; without it the parent must be an existing folder.
void writeCloudFile (const juce::File& file, const juce::MemoryBlock& bytes, bool createFolder);

// Whether the file is a regular file of 1 byte to 160 MiB whose SHA-256 is
// exactly `hex` (64 lower-case digits).
bool fileMatchesSha256 (const juce::File& file, const juce::String& hex);

// A small JSON file (1 to 8,191 bytes) read as a value; void when it is
// missing, of another size, not UTF-8 or not JSON.
juce::var readSmallJsonFile (const juce::File& file);

// The bytes as UTF-8 JSON; void unless they parse.
juce::var parseJsonBytes (const juce::MemoryBlock& bytes);
} // namespace zunor::cloud
