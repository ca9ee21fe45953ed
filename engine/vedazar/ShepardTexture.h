#pragma once

#include "engine/SourceAudio.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zunor
{
inline constexpr int textureEnergySegments = 256;
inline constexpr int textureMaxLevels = 9;

// The analysis a Granular or Spectral Vedazar layer plays instead of its raw
// source. Made complete off the audio thread, then only read (shared through
// pointers to const), so the audio thread reads it without locks.
struct ShepardTexture
{
    // Level 0 is the peak-normalised stereo source; each further level is the
    // one before low-passed and decimated by two. Every level has two channels.
    std::vector<juce::AudioBuffer<float>> levels;
    // The same pyramid of the source rendered through a Spectral layer; empty
    // unless requested.
    std::vector<juce::AudioBuffer<float>> spectralLevels;
    // Cumulative energy of level 0 over equal segments, from 0 to 1 and
    // strictly increasing, so grains can be placed where the source is loud.
    std::array<float, textureEnergySegments + 1> energyTable {};
    double sampleRate = 48000.0;
    std::uint64_t id = 0;
    // Already the wanted region: read whole and forwards, whatever the layer trims say.
    bool ignoresLayerTrim = false;
    // Loops seamlessly: filtering and reads wrap around the ends with no seam fade.
    bool circular = false;
};

enum class TexturePyramid
{
    plain,
    spectral
};

// Empty when the source is too short (under 16 samples), has a rate below
// 8 kHz, is silent, or preparation was cancelled or failed. Progress, when
// given, ends at 1. Runs on the caller's thread; allocates.
std::shared_ptr<const ShepardTexture> prepareShepardTexture (const SourceAudio& source,
                                                             const std::atomic<bool>* cancel,
                                                             std::atomic<float>* progress,
                                                             bool withSpectral,
                                                             bool ignoresLayerTrim,
                                                             bool circular);

// Peak-normalises the buffer and builds its octave pyramid (at most nine
// levels). An empty result means cancelled.
std::vector<juce::AudioBuffer<float>> buildTexturePyramid (const std::atomic<bool>* cancel,
                                                           bool circular,
                                                           juce::AudioBuffer<float> buffer);

// One sample of a level at a position 0..1, looping inside the region
// [regionStart, regionEnd] with a short seam crossfade (or around the whole
// level for a circular texture). 0 for a missing or very short level.
// Allocation-free.
float readTextureLevel (const ShepardTexture& texture,
                        TexturePyramid pyramid,
                        int level,
                        int channel,
                        double position,
                        double regionStart,
                        double regionEnd) noexcept;

// A grain start position inside the region, distributed like the source's
// energy for a uniform u in [0, 1). 0.5 without a texture. Allocation-free.
double drawTexturePosition (const ShepardTexture* texture, double u, double regionStart, double regionEnd) noexcept;
} // namespace zunor
