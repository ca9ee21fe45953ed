#pragma once

#include <juce_core/juce_core.h>

namespace zunor
{
// The deepest nesting of arrays and objects, counted together, that
// readJsonText accepts: the same bound as isWellFormedJsonText.
constexpr int maximumJsonDepth = 32;

// Reads one JSON text (RFC 8259) that came from outside the process; every
// reader of such text goes through it. Strict: single quotes, comments,
// trailing commas, text after the value, bad escapes, lone surrogates, raw
// control characters in strings, invalid UTF-8, a leading byte order mark and
// an empty text are refused. Any JSON value may stand at the top.
//
// Nesting deeper than maximumJsonDepth is refused when the first level too
// many opens; the reader never recurses, so text of any depth is safe to give.
// It has no size limit of its own: each caller bounds its text beforehand.
//
// Values: integers that fit 32 bits become int, 64 bits int64, larger ones
// the nearest double (never wrapped); numbers with a fraction or exponent
// become double, and one beyond the range of a double is refused. A string
// holding U+0000 and an empty object key are refused, since juce::String and
// juce::Identifier cannot hold them. A repeated key keeps its last value, as
// the framework's parser and browsers do. `out` changes only on success.
juce::Result readJsonText (const juce::String& text, juce::var& out);
} // namespace zunor
