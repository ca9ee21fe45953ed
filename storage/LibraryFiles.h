#pragma once

#include "platform/NamedLock.h"

#include <juce_core/juce_core.h>

#include <memory>

// The small JSON files a preset library keeps beside its presets, the keys
// that name presets across the system and the names users give categories,
// tags and collections. Any thread.
namespace zunor
{
// The largest library JSON file that is read or written.
inline constexpr juce::int64 largestLibraryFileBytes = 262144;

// Reads a library JSON file: a regular, unlinked file of 1 to 262,144 bytes
// whose text nests at most 32 levels and parses to an object whose "schema"
// is 1. `value` changes only on success.
juce::Result readLibraryFile (const juce::File& file, juce::var& value);

// Writes `value` as one line of JSON through a hidden temporary file beside
// `file` that then replaces it, so a reader sees the old file or the new one.
// A link in the file's place, and text that readLibraryFile would refuse as
// too large, are refused; on failure the previous file stays.
juce::Result writeLibraryFile (const juce::File& file, const juce::var& value);

// Writes `text` as UTF-8 without a byte-order mark to a hidden temporary file
// beside `file` and moves it over `file`; false, with the previous file kept
// and the temporary file removed, when either step fails.
bool replaceFileWithText (const juce::File& file, const juce::String& text);

// The same for any bytes.
bool replaceFileWithData (const juce::File& file, const void* data, std::size_t size);

// The inter-process lock `prefix` + path hash of the library folder, waited
// for up to 1,000 ms; null when it stays held elsewhere or cannot be taken.
// Every process meets in the lock folder of the application-data root.
std::unique_ptr<platform::NamedLock> lockLibraryFolder (const char* prefix, const juce::File& folder);

// Whether a number reads as the integer 1: an integer 1 or a double whose
// whole part is 1. Text and flags never do, and no double is converted beyond
// the range of an integer.
bool hasIntegerValueOne (const juce::var& value);

// "factory:" and a factory recipe id (1 to 80 of a-z, 0-9 and "-"), or
// "user:" and the name of a ".zunor" file directly inside the library folder
// (at most 180 characters, no leading dot, no "/" or "\").
bool isValidPresetKey (const juce::String& key);

// Whether `name` can be a preset file name in a library: at most 180
// characters, no leading dot, ending in ".zunor" (any case), no "/" or "\".
bool isValidPresetFileName (const juce::String& name);

// 1 to 64 characters, no white space at either end, no control characters.
bool isValidLibraryName (const juce::String& name);

// Whether no character of `name` is below 32 or equal to 127.
bool hasNoControlCharacters (const juce::String& name);

// `given` trimmed into `name`; whether that has 1 to 64 characters and no
// control character. The rule for a new category, tag or collection name.
bool trimmedLibraryName (const juce::String& given, juce::String& name);

// The object a record holds under `member`, made empty when it holds none.
juce::DynamicObject& objectMember (juce::DynamicObject& record, const char* member);

// The text of every element of an array, in order; empty for a non-array.
juce::StringArray stringArrayFromVar (const juce::var& value);

juce::var varFromStringArray (const juce::StringArray& names);

// Whether the folder exists as a directory this process may list and enter.
bool isReadableFolder (const juce::File& folder);
} // namespace zunor
