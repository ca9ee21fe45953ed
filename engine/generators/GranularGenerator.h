#pragma once

#include "engine/generators/CurveLanes.h"
#include "engine/generators/LayerGeneration.h"
#include "engine/generators/SourceMaterial.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace zunor
{
// Granular engine: overlapping Hann grains of the material, scheduled by
// density, read from a position that travels through the material with
// random scatter, pitched by the pitch lane with a little random detune and
// spread in stereo by the width. `layer` holds two cleared channels of the
// layer's length. Builds the entry's source levels for the resampler
// revision on first use (fine from revision 2). Reads lanes 1 (pitch),
// 3 (density) and 11 (width). False when the cancel flag was seen (after the
// levels and before each grain); the buffer then holds a partial result.
bool generateGranularLayer (juce::AudioBuffer<float>& layer,
                            SourceMaterialEntry& entry,
                            std::int32_t resamplerRevision,
                            const EffectiveLayerValues& values,
                            LayerLanes& lanes,
                            const LayerGeneration& generation);
} // namespace zunor
