#pragma once

#include "engine/generators/CurveLanes.h"
#include "engine/generators/LayerGeneration.h"
#include "engine/generators/SourceMaterial.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace zunor
{
// Sampler engine: plays the material like a sampler voice from a random start
// (scattered by motion), at the speed of the pitch lane, looping with a
// crossfade of up to 35 ms so a short source fills a long layer. `layer`
// holds two cleared channels of the layer's length. Builds the entry's source
// levels for the resampler revision on first use (fine from revision 2).
// Reads lane 1 (pitch). False when the cancel flag was seen (after the levels
// and every 4096 samples); the buffer then holds a partial result.
bool generateSamplerLayer (juce::AudioBuffer<float>& layer,
                           SourceMaterialEntry& entry,
                           std::int32_t resamplerRevision,
                           const EffectiveLayerValues& values,
                           LayerLanes& lanes,
                           const LayerGeneration& generation);
} // namespace zunor
