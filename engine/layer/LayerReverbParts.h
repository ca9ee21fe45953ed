#pragma once

#include "engine/layer/LayerReverb.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

// The layer reverb's tables and the steps its sample form and its run form share.
namespace zunor::reverbDetail
{
inline constexpr double twoPi = 6.283185307179586476925286766559;

inline constexpr std::array<double, LayerReverb::numLines> lineBaseSeconds {
    0.0297, 0.0371, 0.0411, 0.0437, 0.0533, 0.0617, 0.0719, 0.0833
};

// Each style reshapes the network by scaling its line lengths.
inline constexpr std::array<std::array<double, LayerReverb::numLines>, 7> styleMultipliers { {
    { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 },
    { 0.77, 0.91, 1.09, 0.86, 1.12, 0.93, 1.05, 0.89 },
    { 1.12, 0.86, 1.03, 1.18, 0.92, 1.07, 0.88, 1.13 },
    { 0.96, 1.13, 0.88, 1.06, 1.18, 0.94, 1.09, 1.02 },
    { 1.17, 0.95, 1.14, 0.91, 1.03, 1.21, 0.98, 1.1 },
    { 1.21, 1.13, 0.97, 1.18, 1.08, 1.24, 1.04, 1.16 },
    { 0.68, 0.91, 0.73, 1.02, 0.84, 0.69, 0.95, 0.78 },
} };

inline constexpr std::array<double, LayerReverb::numDiffusers> diffuserSeconds { 0.0047, 0.0073, 0.0091, 0.0127 };

inline constexpr std::array<float, LayerReverb::numLines> signsA { 1, -1, 1, -1, 1, -1, 1, -1 };
inline constexpr std::array<float, LayerReverb::numLines> signsB { 1, 1, -1, -1, 1, 1, -1, -1 };

// Early reflections: tap times in seconds before the spacing (per channel)
// and their gains, the same numbers the per-tap formulas give.
inline constexpr size_t earlyTapCount = LayerReverb::numEarlyTaps;

inline constexpr std::array<std::array<double, earlyTapCount>, 2> earlyTapOffsets = []
{
    std::array<std::array<double, earlyTapCount>, 2> offsets {};

    for (size_t c = 0; c < 2; ++c)
        for (size_t j = 0; j < earlyTapCount; ++j)
            offsets[c][j] = 0.0137 * (double) j + 0.009 + 0.0031 * (double) c;

    return offsets;
}();

inline constexpr std::array<float, earlyTapCount> earlyTapGains = []
{
    std::array<float, earlyTapCount> gains {};

    for (size_t j = 0; j < earlyTapCount; ++j)
        gains[j] = (j == 2 || j == 5 ? -0.16f : 0.3f) / (0.3f * (float) j + 1.0f);

    return gains;
}();

// Tail motion of each network line: rate (rad/s) and phase.
inline constexpr std::array<double, LayerReverb::numLines> motionRates = []
{
    std::array<double, LayerReverb::numLines> rates {};

    for (size_t j = 0; j < LayerReverb::numLines; ++j)
        rates[j] = 0.071 * (double) j + 0.43;

    return rates;
}();

inline constexpr std::array<double, LayerReverb::numLines> motionPhases = []
{
    std::array<double, LayerReverb::numLines> phases {};

    for (size_t j = 0; j < LayerReverb::numLines; ++j)
        phases[j] = 1.7 * (double) j;

    return phases;
}();

inline constexpr double predelaySeconds = 0.85;
inline constexpr double diffuserLineSeconds = 0.065;
inline constexpr double networkLineSeconds = 1.0;

inline std::size_t lineLength (double seconds, double sampleRate) noexcept
{
    const auto samples = std::floor (seconds * sampleRate);
    return (samples > 0.0 ? static_cast<std::size_t> (samples) : std::size_t { 0 }) + 4;
}

// The chain's one-pole lane smoother: snaps when close, glides otherwise.
inline float smooth (float current, float target, float factor) noexcept
{
    if (std::abs (target - current) < std::max (std::abs (target), 1.0f) * 1.0e-5f)
        return target;

    return (current - target) * factor + target;
}

// values[n] = the smoothed value n + 1 samples on from `current`. A
// finite value at its target stays there, so that takes no smoothing.
inline void smoothRun (std::array<float, LayerReverb::runFrames>& values, float current, float target, float factor,
                       int frames) noexcept
{
    if (std::isfinite (target) && std::bit_cast<std::uint32_t> (current) == std::bit_cast<std::uint32_t> (target))
    {
        // The whole buffer, a fixed number of vector stores; the values past
        // the run go unread.
        values.fill (target);
        return;
    }

    for (int n = 0; n < frames; ++n)
    {
        current = smooth (current, target, factor);
        values[(size_t) n] = current;
    }
}

// Whether any of values[0 .. count) differs from zero (NaN does), and
// whether all of them have the same bits: tests of every value folded as
// integers, without an early exit, so that they go in vector lanes.
inline bool anyNonZero (const float* values, std::size_t count) noexcept
{
    std::uint32_t bits = 0;

    for (std::size_t n = 0; n < count; ++n)
        bits |= std::bit_cast<std::uint32_t> (values[n]);

    return (bits & 0x7fffffffu) != 0;
}

inline bool allSameBits (const float* values, std::size_t count) noexcept
{
    const auto first = std::bit_cast<std::uint32_t> (values[0]);
    std::uint32_t differences = 0;

    for (std::size_t n = 1; n < count; ++n)
        differences |= std::bit_cast<std::uint32_t> (values[n]) ^ first;

    return differences == 0;
}

// Non-finite values must never enter a recirculating line.
inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}

// One sample of the network once its lines are read: damping, the mix
// back into the lines (feeds) and the two outputs.
[[gnu::always_inline]] inline std::array<float, 2> stepNetwork (const float* reads,
                                                               float diffusedLeft,
                                                               float diffusedRight,
                                                               std::array<float, LayerReverb::numLines>& states,
                                                               float coefficient,
                                                               const std::array<float, LayerReverb::numLines>& gains,
                                                               float* feeds) noexcept
{
    constexpr auto lines = static_cast<size_t> (LayerReverb::numLines);
    std::array<float, lines> outputs;
    auto sum = 0.0f;

    for (size_t j = 0; j < lines; ++j)
    {
        const auto o = states[j] + (reads[j] - states[j]) * coefficient;
        states[j] = o;
        outputs[j] = o;
        sum += o;
    }

    sum *= 0.25f;

    auto yL = 0.0f;
    auto yR = 0.0f;

    for (size_t j = 0; j < lines; ++j)
    {
        const auto feed = 0.19f * (signsA[j] * diffusedLeft + signsB[j] * diffusedRight) + gains[j] * (outputs[j] - sum);
        feeds[j] = std::clamp (finiteOrZero (feed), -16.0f, 16.0f);
        yL += signsA[j] * outputs[j];
        yR += signsB[j] * outputs[j];
    }

    return { 0.35355338f * yL, 0.35355338f * yR };
}

inline std::uint32_t bitsOf (float x) noexcept
{
    return std::bit_cast<std::uint32_t> (x);
}

// Every line of the reverb is sized in prepare, each group to one length,
// and the groups' delays hold still for long stretches.
template <std::size_t N>
inline void readSteady (std::array<SteadyDelayRead, N>& reads, const std::array<StampedDelayLine, N>& lines,
                        const std::array<double, N>& delays, std::array<float, N>& values) noexcept
{
    readSteadyLines<N> (reads.data(), lines.data(), 1, delays.data(), values.data());
}

// A run's reads of one line at a delay above the run, before any of its
// writes: as one block where the arithmetic allows, else read by read.
[[gnu::always_inline]] inline bool readRun (SteadyDelayRead& read, const StampedDelayLine& line, double clampedDelay,
                                            std::size_t count, float* values) noexcept
{
    return read.readBlock (line, clampedDelay, count, values) || line.readAheadRun (clampedDelay, count, values);
}

// A diffuser's allpass through a run whose reads are in hand (the run
// form's): the outputs over the inputs in v, the line's writes into `writes`.
[[gnu::always_inline]] inline void allpassInto (const float* __restrict reads, const float* __restrict gains,
                                                float* __restrict v, float* __restrict writes, std::size_t count) noexcept
{
    for (std::size_t n = 0; n < count; ++n)
    {
        const auto y = reads[n] - gains[n] * v[n];
        writes[n] = v[n] + gains[n] * y;
        v[n] = y;
    }
}

template <std::size_t N>
inline void writeGroup (std::array<StampedDelayLine, N>& lines, const std::array<float, N>& values) noexcept
{
    writeLines<N> (lines.data(), values.data());
}
} // namespace zunor::reverbDetail
