#pragma once

#include "settings/Curves.h"

#include <juce_core/juce_core.h>

namespace zunor
{
// Writes the points' pattern text (UTF-8, no byte order mark) to a hidden
// temporary file beside `file` and moves it over `file`, which is left as it
// was on any failure.
juce::Result saveCurvePatternFile (const juce::File& file, const CurvePoints& points);

// As saveCurvePatternFile, but never over anything: a file, folder or link
// named `file`, even one made while this runs, stays as it was and the save
// fails.
juce::Result saveNewCurvePatternFile (const juce::File& file, const CurvePoints& points);

// Reads a pattern file: a regular file, not a symbolic link, of at most
// largestCurvePatternBytes, refused before any byte is read otherwise. `points`
// is replaced only on success.
juce::Result loadCurvePatternFile (const juce::File& file, CurvePoints& points);
} // namespace zunor
