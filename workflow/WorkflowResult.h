#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The answer every workflow command gives, and the readers of the numbers a
// command payload carries. The performance commands read their payloads with
// the same readers.
namespace zunor
{
inline constexpr const char* workflowCompletedText = "Native workflow completed";

// The answer of a command that nothing carries out, which changes nothing.
inline constexpr const char* workflowNotImplementedText =
    "This native workflow has no implementation; no mock change applied";

// The answer of a source or sample command given more or fewer than one layer.
inline constexpr const char* workflowOneLayerText = "Select one native layer for source preparation";

// A var holding a new, empty JSON object: every answer and document starts here.
juce::var makeJsonObject();

// {"command", "ok", "message", "data"}: the message is the Result's error, or
// the completed text on success; "data" only when it is not void.
juce::var workflowResult (const juce::String& command, const juce::Result& result, const juce::var& data = {});

// A failed result without data; an empty message reads "Unknown Error".
juce::var workflowError (const juce::String& command, const juce::String& message);

// The payload's number `name` within [minimum, maximum] (both ends included).
// Absent (void): the fallback, whatever its value, unless required. Present:
// an integer or double that is finite and in range; anything else (text,
// boolean, object, array) gives no value.
std::optional<double> readPayloadNumber (const juce::var& payload, const juce::Identifier& name, double minimum,
                                         double maximum, double fallback, bool required);

// As readPayloadNumber, and the value must also be integral.
std::optional<int> readPayloadInt (const juce::var& payload, const juce::Identifier& name, int minimum, int maximum,
                                   int fallback, bool required);

// Whether an answer started a job or opened a chooser ("pending" true).
bool isPendingResult (const juce::var& answer);
} // namespace zunor
