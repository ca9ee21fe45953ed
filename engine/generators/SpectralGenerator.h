#pragma once

#include "engine/generators/CurveLanes.h"
#include "engine/generators/LayerGeneration.h"
#include "engine/generators/SourceMaterial.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace zunor
{
// FFT order for a texture and rate: 11, 12 or 13 by texture at 48 kHz, moved
// by whole octaves of the rate so a frame lasts as long at any rate; 9..15.
int spectralFftOrder (float texture, double sampleRate) noexcept;

// Spectral engine: scans the material over the layer, pitch-shifts its
// short-time spectra by stretching the bin axis, smooths their magnitudes
// over time and resynthesises them with fresh random phases.
class SpectralGenerator
{
public:
    // Makes the FFT plan, window and every frame buffer for this texture and
    // rate, and the weight sum for a layer of layerLength samples. The only
    // step that allocates; generate() reuses all of it for every frame.
    void prepare (float texture, double sampleRate, std::size_t layerLength);

    int fftOrder() const noexcept { return order; }
    int fftSize() const noexcept { return fft != nullptr ? fft->getSize() : 0; }

    // Fills `layer` (two cleared channels of the layer's length) from the
    // material's channels, following the main curve table, lane 1 (pitch)
    // and lane 11 (width). Prepares again first when the texture, rate or
    // length differ from the last prepare. False when the cancel flag was
    // seen (polled before each frame); the buffer then holds a partial result.
    bool generate (juce::AudioBuffer<float>& layer,
                   const MaterialChannels& material,
                   const EffectiveLayerValues& values,
                   const CurveTable& mainTable,
                   LayerLanes& lanes,
                   const LayerGeneration& generation);

private:
    int order = 0;
    std::unique_ptr<juce::dsp::FFT> fft;
    // A frame's samples, then its bins (interleaved real, imaginary) in place.
    std::vector<float> frame;
    // The bins to resynthesise, then the frame they give, in place.
    std::vector<float> resynthesis;
    std::vector<float> window;
    std::vector<float> weightSum;
    std::vector<float> phases;
    std::vector<float> jitter;
    std::vector<float> binMagnitudes;
    // Per output bin of a frame: the source bin below its shifted position
    // (0 where the shift reads none) and the position's fraction above it.
    std::vector<std::size_t> shiftBelow;
    std::vector<double> shiftFraction;
    std::array<std::vector<float>, 2> magnitudes;
};

// The Spectral generation step of the offline render for one layer.
bool generateSpectralLayer (juce::AudioBuffer<float>& layer,
                            const MaterialChannels& material,
                            const EffectiveLayerValues& values,
                            const CurveTable& mainTable,
                            LayerLanes& lanes,
                            const LayerGeneration& generation);
} // namespace zunor
