#pragma once

#include <juce_core/juce_core.h>

namespace zunor
{
// Structural pre-check run before JSON text from outside is parsed: strings
// must close and brackets must balance without nesting deeper than 32.
// Pairing the two bracket kinds is left to the parser that follows.
bool isWellFormedJsonText (const juce::String& text);
} // namespace zunor
