#pragma once

#include "settings/LayerSettings.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>

namespace zunor
{
// Reads the `index`-th LAYER child of a project tree of `schema` over
// `layer`, which holds that slot's defaults, taking each key only from the
// schema that introduced it. The nine effect parameters are made finite and
// limited here; the rest is left to the settings sanitiser. The layer's
// "sourceRef" goes to `sourceRef` (-1 in the oldest trees). A missing
// "variationSeed" is `soundSeed`. Fails with the reader's sentence for a
// malformed sustain method, layer end or pulse pattern; `layer` may then be
// partly read, so callers read into a copy.
juce::Result readProjectLayer (const juce::ValueTree& node, int schema, int index, std::uint32_t soundSeed,
                               LayerSettings& layer, int& sourceRef);
} // namespace zunor
