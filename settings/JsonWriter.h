#pragma once

#include <juce_core/juce_core.h>

namespace zunor
{
// The framework's one-line JSON text of a value (at most 15 decimal places),
// made readable by readJsonText: the framework writes U+0007 as "\a", which
// JSON does not have, so it is written "\u0007" instead. Non-finite numbers
// are written as null, as the framework does.
juce::String writeJsonLine (const juce::var& value);
} // namespace zunor
