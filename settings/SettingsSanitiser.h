#pragma once

#include "settings/RenderSettings.h"

#include <juce_core/juce_core.h>

namespace zunor
{
// Clamps every section and layer value that the engine reads unchecked. The
// master values, seed, hard cut-off and live-source version are left to the
// render's own validation. Allocates (curve cleaning); not for the audio thread.
RenderSettings sanitiseSettingsForRender (RenderSettings settings);

// Normalises a source's provenance to one-line JSON object text. The output
// is cleared first and set only on success; an empty input gives empty output.
juce::Result parseSourceProvenance (const juce::String& text, juce::String& output);
} // namespace zunor
