#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

// Arithmetic shared by the output stages (master and stereo finishers, shared
// space): level conversions, one-pole timing and double-precision biquads.
namespace zunor::stage
{
inline constexpr double minimumSampleRate = 8000.0;
inline constexpr double maximumSampleRate = 192000.0;
inline constexpr double defaultSampleRate = 48000.0;

// The rate every stage runs at: clamped to 8 kHz - 192 kHz, 48 kHz when not finite.
inline double clampSampleRate (double sampleRate) noexcept
{
    return std::isfinite (sampleRate) ? std::clamp (sampleRate, minimumSampleRate, maximumSampleRate)
                                      : defaultSampleRate;
}

// 10^(dB/20); -100 dB and below is silence.
inline float decibelsToGain (float decibels) noexcept
{
    return decibels <= -100.0f ? 0.0f : std::pow (10.0f, decibels / 20.0f);
}

inline double decibelsToGain (double decibels) noexcept
{
    return decibels <= -100.0 ? 0.0 : std::pow (10.0, decibels / 20.0);
}

// 20 log10(gain), never below -100; silence and negative gains read -100.
inline float gainToDecibels (float gain) noexcept
{
    return gain <= 0.0f ? -100.0f : std::max (-100.0f, 20.0f * std::log10 (gain));
}

// Per-sample step of a one-pole smoother with the given time constant.
inline double onePoleCoefficient (double seconds, double sampleRate) noexcept
{
    return 1.0 - std::exp (-1.0 / (seconds * sampleRate));
}

// One smoother step of a 32-bit value; lands on the target once the step no
// longer moves it or it is closer than `snap`.
inline float glideTowards (float value, float target, double coefficient, float snap) noexcept
{
    const auto next = static_cast<float> (value + (target - value) * coefficient);

    if (next == value || std::abs (target - next) < snap)
        return target;

    return next;
}

inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// b0, b1, b2, a1, a2, already divided by a0.
struct BiquadCoefficients
{
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

struct BiquadState
{
    double s1 = 0.0;
    double s2 = 0.0;
};

inline constexpr double butterworthQ = 0.70710678;
inline constexpr double flushThreshold = 1.0e-25;

inline constexpr BiquadCoefficients passThroughSection() noexcept
{
    return { 1.0, 0.0, 0.0, 0.0, 0.0 };
}

// JUCE's array designs allocate nothing, so these are safe on the audio thread.
inline BiquadCoefficients normalisedSection (const std::array<double, 6>& c) noexcept
{
    const auto a0 = c[3];
    return { c[0] / a0, c[1] / a0, c[2] / a0, c[4] / a0, c[5] / a0 };
}

inline BiquadCoefficients highPassSection (double sampleRate, double frequency, double q) noexcept
{
    return normalisedSection (juce::dsp::IIR::ArrayCoefficients<double>::makeHighPass (sampleRate, frequency, q));
}

inline BiquadCoefficients lowShelfSection (double sampleRate, double frequency, double q, double gainFactor) noexcept
{
    return normalisedSection (juce::dsp::IIR::ArrayCoefficients<double>::makeLowShelf (sampleRate, frequency, q, gainFactor));
}

inline BiquadCoefficients peakSection (double sampleRate, double frequency, double q, double gainFactor) noexcept
{
    return normalisedSection (juce::dsp::IIR::ArrayCoefficients<double>::makePeakFilter (sampleRate, frequency, q, gainFactor));
}

inline BiquadCoefficients highShelfSection (double sampleRate, double frequency, double q, double gainFactor) noexcept
{
    return normalisedSection (juce::dsp::IIR::ArrayCoefficients<double>::makeHighShelf (sampleRate, frequency, q, gainFactor));
}

// Transposed direct form II. A section that goes non-finite is cleared and
// gives 0; tiny states are flushed so decaying tails never turn denormal.
inline double processSection (const BiquadCoefficients& c, BiquadState& state, double x) noexcept
{
    const auto y = c.b0 * x + state.s1;
    auto s1 = c.b1 * x - c.a1 * y + state.s2;
    auto s2 = c.b2 * x - c.a2 * y;

    if (! (std::isfinite (y) && std::isfinite (s1) && std::isfinite (s2)))
    {
        state = {};
        return 0.0;
    }

    if (std::abs (s1) < flushThreshold)
        s1 = 0.0;

    if (std::abs (s2) < flushThreshold)
        s2 = 0.0;

    state = { s1, s2 };
    return y;
}

// The states of one section across a fixed set of independent signals (lanes),
// laid out so a section can run over all of them in one vectorisable loop.
template <std::size_t Lanes>
struct BiquadLanes
{
    std::array<double, Lanes> s1 {};
    std::array<double, Lanes> s2 {};
};

// processSection() for every lane at once, with the same arithmetic and the
// same guards: x holds each lane's input and receives its output. On SSE2 two
// lanes share each instruction (Lanes must then be even); the operations and
// their order are those of processSection(), so the results are identical.
template <std::size_t Lanes>
inline void processSectionLanes (const BiquadCoefficients& c, BiquadLanes<Lanes>& state, std::array<double, Lanes>& x) noexcept
{
#if defined(__SSE2__)
    static_assert (Lanes % 2 == 0, "lanes run in pairs");

    const auto b0 = _mm_set1_pd (c.b0);
    const auto b1 = _mm_set1_pd (c.b1);
    const auto b2 = _mm_set1_pd (c.b2);
    const auto a1 = _mm_set1_pd (c.a1);
    const auto a2 = _mm_set1_pd (c.a2);
    const auto magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    const auto largest = _mm_set1_pd (std::numeric_limits<double>::max());
    const auto flush = _mm_set1_pd (flushThreshold);

    for (std::size_t i = 0; i < Lanes; i += 2)
    {
        const auto in = _mm_loadu_pd (x.data() + i);
        const auto y = _mm_add_pd (_mm_mul_pd (b0, in), _mm_loadu_pd (state.s1.data() + i));
        const auto s1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1, in), _mm_mul_pd (a1, y)), _mm_loadu_pd (state.s2.data() + i));
        const auto s2 = _mm_sub_pd (_mm_mul_pd (b2, in), _mm_mul_pd (a2, y));

        const auto absS1 = _mm_and_pd (s1, magnitude);
        const auto absS2 = _mm_and_pd (s2, magnitude);

        // All ones where y, s1 and s2 are finite: the comparisons are false for inf and NaN.
        const auto finite = _mm_and_pd (_mm_cmple_pd (_mm_and_pd (y, magnitude), largest),
                                        _mm_and_pd (_mm_cmple_pd (absS1, largest), _mm_cmple_pd (absS2, largest)));

        _mm_storeu_pd (x.data() + i, _mm_and_pd (finite, y));
        _mm_storeu_pd (state.s1.data() + i, _mm_and_pd (_mm_and_pd (finite, _mm_cmpge_pd (absS1, flush)), s1));
        _mm_storeu_pd (state.s2.data() + i, _mm_and_pd (_mm_and_pd (finite, _mm_cmpge_pd (absS2, flush)), s2));
    }
#else
    for (std::size_t i = 0; i < Lanes; ++i)
    {
        BiquadState lane { state.s1[i], state.s2[i] };
        x[i] = processSection (c, lane, x[i]);
        state.s1[i] = lane.s1;
        state.s2[i] = lane.s2;
    }
#endif
}
} // namespace zunor::stage
