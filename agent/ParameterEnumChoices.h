#pragma once

#include <juce_core/juce_core.h>

namespace zunor
{
// The choice lists of the enumerated parameters: one object mapping each
// parameter id to its list of {"value": integer, "label": text}, for the
// layers 1 to 8, routes 1 to 16 and steps 1 to 16 of both workspaces. Ids that
// share a list share one array value.
juce::var buildParameterEnumChoices();

// The program's one copy of that table, built on the first call (other
// threads wait for it) and kept until the program ends. Read it, never change it.
const juce::var& parameterEnumChoices();
} // namespace zunor
