#pragma once

#include "engine/generators/CurveLanes.h"
#include "engine/generators/LayerGeneration.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace zunor
{
// Sub engine: a low sine with a touch of second and third harmonic, the same
// on both channels, gliding with the pitch lane. Needs no source.
// `layer` holds two cleared channels of the layer's length. Reads lane 1
// (pitch). False when the cancel flag was seen (polled every 4096 samples);
// the buffer then holds a partial result.
bool generateSubLayer (juce::AudioBuffer<float>& layer,
                       float subFrequency,
                       float subHarmonics,
                       const EffectiveLayerValues& values,
                       LayerLanes& lanes,
                       const LayerGeneration& generation);
} // namespace zunor
