#pragma once

#include "workflow/WorkflowResult.h"

#include <juce_core/juce_core.h>

#include <optional>

// What the performance command files share: their sentences' typography and
// the payload readers on top of the workflow's number readers.
namespace zunor::performance
{
// The sentence with "{-}" written as an en dash, "{minus}" as a minus sign
// and "{...}" as an ellipsis.
juce::String sentence (const char* text);

// A key marked boolean: absent or a boolean; anything else fails.
bool isAbsentOrBool (const juce::var& payload, const juce::Identifier& key);

// The boolean when given.
std::optional<bool> optionalBool (const juce::var& payload, const juce::Identifier& key);

bool hasKey (const juce::var& payload, const juce::Identifier& key);
} // namespace zunor::performance
