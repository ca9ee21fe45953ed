#pragma once

#include "settings/Clamp.h"
#include "settings/LayerSettings.h"
#include "settings/RenderSettings.h"

#include <cmath>
#include <cstdint>

// Small helpers the layer generators of the offline render share: the clamp
// with a fallback, the xorshift random generator, the layer seed and timing.
namespace zunor
{
// The engine's name for the settings clamp: non-finite values take the
// fallback, any other is limited to lo..hi.
inline float clampFinite (float value, float lo, float hi, float fallback) noexcept
{
    return clampOrFallback (value, lo, hi, fallback);
}

inline double clampFinite (double value, double lo, double hi, double fallback) noexcept
{
    return clampOrFallback (value, lo, hi, fallback);
}

// One step of the 32-bit xorshift generator (shifts 13, 17, 5).
inline std::uint32_t stepRandom (std::uint32_t& state) noexcept
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Steps the state; returns a value in [0, 1).
inline float nextUnitRandom (std::uint32_t& state) noexcept
{
    return static_cast<float> (stepRandom (state) >> 8) * 0x1.0p-24f;
}

// Steps the state; returns a value in [-1, 1).
inline float nextBipolarRandom (std::uint32_t& state) noexcept
{
    return static_cast<float> (stepRandom (state) >> 8) * 0x1.0p-24f * 2.0f - 1.0f;
}

// Each generator mixes the layer seed with a constant of its own, so layers
// sharing a seed still draw unrelated noise from different engines.
inline constexpr std::uint32_t spectralSeedMix = 0x7013BC91u;
inline constexpr std::uint32_t granularSeedMix = 0x4EA32E17u;
inline constexpr std::uint32_t samplerSeedMix = 0x47A96D31u;
inline constexpr std::uint32_t airSeedMix = 0x905A76C3u;

// xorshift stays at 0 forever, so a mix that comes out 0 takes a fixed state.
inline constexpr std::uint32_t zeroSeedState = 0x93A5819Bu;
inline constexpr std::uint32_t airGeneratorZeroSeedState = 7419u;

inline std::uint32_t generatorRandomState (std::uint32_t layerSeed, std::uint32_t mix,
                                           std::uint32_t whenZero = zeroSeedState) noexcept
{
    const auto state = layerSeed ^ mix;
    return state == 0u ? whenZero : state;
}

// The layer's own variation seed when it is locked, else the sound's seed.
std::uint32_t layerSeed (const RenderSettings& settings, int layerIndex) noexcept;

// Where the layer stops, in seconds. An open layer without an end of its own
// runs for ever (+inf); a closed one never runs past the duration.
double layerEndSeconds (const LayerSettings& layer, double durationSeconds, bool open) noexcept;

// The layer's length in samples for the offline render (at least 2), from its
// start to its closed end, both rounded to the nearest sample (ties to even).
std::int64_t layerLengthSamples (const LayerSettings& layer, double durationSeconds, double sampleRate) noexcept;
} // namespace zunor
