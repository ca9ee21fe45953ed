#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace zunor
{
constexpr std::size_t motionLfoCount = 2;
constexpr std::size_t motionStepCount = 16;
constexpr std::size_t motionRouteCount = 16;

// wave: 0 Sine, 1 Triangle, 2 Rise, 3 Fall. `sync` picks `beats` over `hz`.
struct MotionLfo
{
    float hz = 0.2f;
    float beats = 4.0f;
    float phase = 0.0f;
    bool sync = false;
    std::int32_t wave = 0;
};

// source: 0 master curve, 1 layer curve, 2 LFO 1, 3 LFO 2, 4 steps, 5 smooth random.
// destination: 0 pitch, 1 pan, 2 brightness, 3 filter octaves, 4 ember,
// 5 distortion, 6 chorus depth, 7 phaser feedback, 8 echo feedback,
// 9 space send, 10 reverb size, 11 reverb decay.
// group -1 reaches the layers of `mask` (bit i = layer i); 0..4 reaches the
// members of that performance group instead.
struct MotionRoute
{
    bool enabled = false;
    std::uint8_t mask = 1;
    std::int32_t group = -1;
    std::int32_t source = 1;
    std::int32_t destination = 1;
    float depth = 0.0f;
    bool bipolar = true;
};

// The motion matrix of a sound: two LFOs, a step sequence and a smooth random
// source routed onto layer destinations. Plain and fixed-size, so it can be
// copied on the audio thread.
struct ModulationSettings
{
    bool enabled = false;
    float smoothingMs = 20.0f;
    float stepHz = 2.0f;
    float stepBeats = 0.5f;
    float randomHz = 0.3f;
    bool stepSync = false; // `stepBeats` instead of `stepHz`
    std::int32_t stepCount = 8;
    std::uint32_t seed = 8191u;
    std::array<MotionLfo, motionLfoCount> lfos {};
    std::array<float, motionStepCount> steps {};
    std::array<MotionRoute, motionRouteCount> routes {};
};

ModulationSettings sanitiseModulationSettings (ModulationSettings settings) noexcept;

// True unless every field equals its default exactly.
bool isCustomModulation (const ModulationSettings& settings) noexcept;

// Appends a MOTION_MATRIX child (of the sanitised settings) unless at defaults.
void modulationToValueTree (juce::ValueTree& parent, const ModulationSettings& settings);

// A parent without MOTION_MATRIX yields the defaults. On false the target is
// left unchanged.
bool modulationFromValueTree (const juce::ValueTree& parent, ModulationSettings& target);

std::uint64_t hashModulation (const ModulationSettings& settings) noexcept;
} // namespace zunor
