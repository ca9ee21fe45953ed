#pragma once

#include "settings/LayerSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace zunor
{
// Reads "endSeconds", "exitFadeSeconds" and "exitShape" (0 when absent). The
// end is checked against the layer's `startSeconds`, which must be read first.
// On false the layer is left unchanged.
bool readLayerEndAndExitFade (const juce::ValueTree& layerTree, LayerSettings& layer);

// The four sustain values of a LAYER, sanitised. Never fails.
SourceSustain readSourceSustain (const juce::ValueTree& layerTree);

// The target first becomes the defaults. A layer without LINKED_CYCLES is
// valid; on false the target keeps the defaults.
bool readLinkedCycles (const juce::ValueTree& layerTree, LinkedCycleSettings& target);
} // namespace zunor
