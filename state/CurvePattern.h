#pragma once

#include "settings/Curves.h"

#include <juce_core/juce_core.h>

namespace zunor
{
// The longest pattern text, and the largest pattern file, in bytes.
constexpr int largestCurvePatternBytes = 262144;

// One curve as the one-line JSON text that curve patterns travel in:
// {"kind": "zunor-curve", "version": 1, "points": [{"x", "y", "shape",
// "tension"}, ...]}, written from the cleaned points.
juce::String writeCurvePatternJson (const CurvePoints& points);

// Reads a pattern text strictly: 2 to 1,024 points with x and y in 0..1, a
// whole shape 0..3 and a tension in -1..1 (those two 0 when absent), x rising
// strictly from exactly 0 to exactly 1. `points` is replaced only on success.
juce::Result parseCurvePattern (const juce::String& text, CurvePoints& points);
} // namespace zunor
