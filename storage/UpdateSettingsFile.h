#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The update service's settings file ("Updates/settings.json"), shared by
// every process of both deliverables: one line of JSON holding the automatic
// preference, the time of the last successful check and the last verified
// feed envelope, verbatim. The release is never stored apart from the
// envelope, so it is always verified again when read.
namespace zunor::updates
{
struct StoredSettings
{
    bool automatic = true;      // a missing or non-boolean value reads as on
    juce::int64 checkedAt = -1; // -1 when missing or not an integer
    juce::String envelope;      // empty when missing or not text
};

// The settings in a file's text; nothing unless it is well-formed JSON
// holding an object.
std::optional<StoredSettings> parseUpdateSettings (const juce::String& text);

// The settings in the file; nothing when it is a link, not a regular file,
// larger than 262,144 bytes, not UTF-8 or not parsable as above.
std::optional<StoredSettings> readUpdateSettings (const juce::File& file);

// The one line to store: {"automatic", "checkedAt", "envelope"} in this order.
juce::String updateSettingsLine (const StoredSettings& settings);
} // namespace zunor::updates
