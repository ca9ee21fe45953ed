#pragma once

// What the voice's set-up and its frame code share: the harmonic tables, the
// tone's gliding values, the steps kept with their inputs and what every frame
// of one run shares. Only the voice's own sources include it.

#include "engine/vedazar/ShepardVoice.h"
#include "engine/vedazar/VoiceKernels.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The passes every untextured frame makes over all its components, in the
// form the processor runs best; a run's settled frames and the frame form
// share them.
namespace voiceFrame
{
// Below this window a component plays nothing.
inline constexpr float silentEnvelope = 1.0e-6f;
inline constexpr float voiceGain = 0.26f;

// Each component's place on the circle (k + position, brought onto it), its
// offset from the window centre and that over the half width; returns
// windowMask of the ratios.
inline std::uint32_t placeComponents (voice::ComponentDoubles& circlePosition, voice::ComponentDoubles& offset,
                                      voice::ComponentDoubles& ratio, double position, double centreOctave,
                                      double halfWidth, bool onCircle, bool wide) noexcept
{
#if ZUNOR_WIDE_KERNELS
    if (wide && onCircle)
        return voice::placeComponentsWide (circlePosition, offset, ratio, position, centreOctave, halfWidth);
#else
    std::ignore = wide;
#endif
    constexpr auto count = static_cast<std::size_t> (shepardComponentCount);

    if (onCircle)
    {
        // Then k + position lies in [0, 2 circles), where wrapCircle is one subtraction.
        for (std::size_t k = 0; k < count; ++k)
        {
            const auto x = static_cast<double> (k) + position;
            circlePosition[k] = x < voice::circleOctaves ? x : x - voice::circleOctaves;
        }
    }
    else
    {
        for (std::size_t k = 0; k < count; ++k)
            circlePosition[k] = voice::wrapCircle (static_cast<double> (k) + position);
    }

    for (std::size_t k = 0; k < count; ++k)
    {
        offset[k] = circlePosition[k] - centreOctave;
        ratio[k] = offset[k] / halfWidth;
    }

    return voice::windowMask (ratio);
}

// voice::advanceComponents, with AVX2 where it is in use and the travel lies on the circle.
inline void advanceComponents (voice::ComponentDoubles& frequency, voice::ComponentDoubles& phase, double* previous,
                               const voice::ComponentDoubles& circlePosition, double positionFraction,
                               double baseFrequency, double baseStep, bool onCircle, bool wide) noexcept
{
#if ZUNOR_WIDE_KERNELS
    if (wide && onCircle)
        return voice::advanceComponentsWide (frequency, phase, previous, circlePosition, positionFraction, baseFrequency,
                                             baseStep);
#else
    std::ignore = wide;
#endif
    voice::advanceComponents (frequency, phase, previous, circlePosition, positionFraction, baseFrequency, baseStep,
                              onCircle);
}

// Bit k set where window k lies above silentEnvelope (a NaN does not).
inline std::uint32_t aboveSilence (const std::array<float, shepardComponentCount>& window) noexcept
{
    std::uint32_t above = 0;
#if defined(__SSE2__)
    const auto floor = _mm_set1_ps (silentEnvelope);

    for (std::size_t k = 0; k < window.size(); k += 4)
        above |= static_cast<std::uint32_t> (_mm_movemask_ps (_mm_cmpgt_ps (_mm_loadu_ps (window.data() + k), floor)))
                 << k;
#else
    for (std::size_t k = 0; k < window.size(); ++k)
        above |= static_cast<std::uint32_t> (window[k] > silentEnvelope) << k;
#endif
    return above;
}
} // namespace voiceFrame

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
