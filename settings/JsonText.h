#pragma once

#include <juce_core/juce_core.h>

namespace zunor
{
// Structural pre-check run before JSON text from outside is parsed: strings
// must close and brackets must balance without nesting deeper than 32.
// Pairing the two bracket kinds is left to the parser that follows.
bool isWellFormedJsonText (const juce::String& text);

// Bytes read from a file as text: false, with `text` left alone, unless they
// are valid UTF-8 without a zero byte (which would end a juce::String early
// and hide whatever follows it from the reader).
bool textOfUtf8Bytes (const char* bytes, std::size_t size, juce::String& text);
} // namespace zunor
