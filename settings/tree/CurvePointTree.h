#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace zunor
{
// Checks the shapes and tensions of every POINT node at or below a tree before
// a reader trusts them. Callers pass depth 0; nesting beyond 20 levels fails.
bool validateCurvePointTree (const juce::ValueTree& tree, int depth);
} // namespace zunor
