#pragma once

// What the voice's set-up and its frame code share: the harmonic tables, the
// tone's gliding values, the steps kept with their inputs and what every frame
// of one run shares. Only the voice's own sources include it.

#include "engine/vedazar/ShepardVoice.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zunor
{
namespace voiceTone
{
// Timbres 1..5; timbre 0 is computed from `harmonics` instead.
inline constexpr std::array<std::array<float, shepardHarmonicCount>, 6> harmonicTable { {
    { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f },
    { 1.0f, 0.5f, 0.333f, 0.25f, 0.2f, 0.167f, 0.143f, 0.125f, 0.111f, 0.1f, 0.091f, 0.083f },
    { 1.0f, 0.0f, -0.111f, 0.0f, 0.04f, 0.0f, -0.0204f, 0.0f, 0.0123f, 0.0f, -0.0083f, 0.0f },
    { 1.0f, 0.12f, 0.333f, 0.06f, 0.2f, 0.04f, 0.143f, 0.03f, 0.111f, 0.024f, 0.091f, 0.02f },
    { 0.55f, 0.9f, 0.8f, 0.3f, 0.2f, 0.45f, 0.52f, 0.27f, 0.1f, 0.06f, 0.04f, 0.025f },
    { 0.8f, 0.08f, 0.55f, 0.06f, 0.34f, 0.04f, 0.24f, 0.16f, 0.02f, 0.18f, 0.01f, 0.12f },
} };

// The sixteen gliding values of a tone slot, in their declared order.
inline constexpr std::array<float ShepardSettings::*, 16> toneFloats {
    &ShepardSettings::speed,  &ShepardSettings::direction,   &ShepardSettings::centre,    &ShepardSettings::range,
    &ShepardSettings::harmonics, &ShepardSettings::spread,   &ShepardSettings::motion,    &ShepardSettings::motionPeriod,
    &ShepardSettings::pulse,  &ShepardSettings::pulseRate,   &ShepardSettings::ember,     &ShepardSettings::space,
    &ShepardSettings::decay,  &ShepardSettings::level,       &ShepardSettings::harmonicTilt, &ShepardSettings::oddEven,
};

// The sixteen gliding values lie side by side in declared order, so they
// glide as one array (in a loop GCC vectorises).
inline constexpr auto firstToneFloat = offsetof (ShepardSettings, speed);
static_assert (std::is_standard_layout_v<ShepardSettings>);
static_assert (offsetof (ShepardSettings, oddEven) == firstToneFloat + (toneFloats.size() - 1) * sizeof (float));

inline float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }

// The amplitudes of harmonics 1..12 of a timbre 0..5 (timbre 0 from
// `harmonics` alone), before the tilt and balance weights.
inline std::array<float, shepardHarmonicCount> harmonicAmplitudes (int timbre, float harmonics) noexcept
{
    std::array<float, shepardHarmonicCount> amplitude {};

    if (timbre <= 0)
    {
        amplitude[0] = 1.0f;
        amplitude[1] = harmonics / 3.0f;
        amplitude[2] = harmonics / 5.0f;
        return amplitude;
    }

    if (timbre >= static_cast<int> (harmonicTable.size()))
        return amplitude;

    const auto& row = harmonicTable[static_cast<std::size_t> (timbre)];
    const auto overtones = 0.85f * harmonics + 0.15f;
    amplitude[0] = row[0];

    for (std::size_t i = 1; i < amplitude.size(); ++i)
        amplitude[i] = row[i] * overtones;

    return amplitude;
}

// The kept step for the inputs a and b, made afresh when either differs
// from the last ones in any bit.
template <typename Kept, typename Make>
double keptStep (Kept& kept, float a, float b, Make&& make) noexcept
{
    const auto key = std::uint64_t { std::bit_cast<std::uint32_t> (a) }
                     | (std::uint64_t { std::bit_cast<std::uint32_t> (b) } << 32);

    if (! kept.valid || kept.key != key)
    {
        kept.value = make();
        kept.key = key;
        kept.valid = true;
    }

    return kept.value;
}
} // namespace voiceTone

// What every frame of one run shares: the layer's values that do not follow
// the cycle position, the kernels' choices and the source the timbre calls for.
struct ShepardVoice::RunSetup
{
    const ShepardTexture* texture = nullptr;
    const CurvePoints* pitchCurve = nullptr;   // null without layer and sound settings
    const CurvePoints* densityCurve = nullptr; // null without a texture besides
    float pitchBase = 0.0f;                    // octave and pitch, in semitones
    float rise = 0.0f;
    float density = 0.0f;
    float mix = 0.8f;
    double regionStart = 0.0;
    double regionEnd = 1.0;
    double grainStep = 0.0;
    std::int32_t targetTimbre = 0;
    bool spectral = false;
    bool reverse = false;
    bool wide = false;
    bool perSampleGains = false;
    bool tableHarmonics = false;
    bool viewsEachFrame = false; // hand-made textures set their level views up afresh every frame
};
} // namespace zunor
