/*
 * Turns the modulation routes that reach one layer into twelve smoothed offsets. evaluateReading
 * hands over to evaluateEnabled when a new control block begins or the smoothing changes; that
 * samples the six sources at the block's start time, sums the matching routes into targets and
 * glides outputs one sample towards them. The LFO, step and random sources are worked out from
 * time alone, with no running phase, so the glide is what carries history from sample to sample.
 * maximumRouteDepth walks the same routes without sampling a source.
 */
#include "engine/layer/MotionMatrix.h"

#include "engine/layer/InlineMath.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
// These numbers are positions in the sources array of evaluateEnabled and in targets, so
// reordering either table means changing them too.
constexpr int sourceMasterCurve = 0;
constexpr int sourceSmoothRandom = 5;
constexpr int destinationPitch = 0;
constexpr int sourceCount = 6;
constexpr double twoPi = 6.283185307179586476925286766559;

// floor() of any finite double that fits, 0 otherwise.
std::int64_t signedFloor (double value) noexcept
{
    const auto whole = std::floor (value);
    // NaN fails both comparisons and gives 0. Casting a double outside the 64-bit range would be
    // undefined.
    return (whole > -9.0e18 && whole < 9.0e18) ? static_cast<std::int64_t> (whole) : 0;
}

// SplitMix64 of (seed XOR n), top 24 bits mapped to -1..1 inclusive.
double randomValue (std::uint32_t seed, std::int64_t n) noexcept
{
    auto z = (static_cast<std::uint64_t> (seed) ^ static_cast<std::uint64_t> (n)) + 0x9E3779B97F4A7C15ull;
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    const auto t = z >> 40;
    // t runs from 0 to 16777215, so 0 gives -1 and 16777215 gives exactly 1.
    return 2.0 * static_cast<double> (t) / 16777215.0 - 1.0;
}

double lfoValue (const MotionLfo& lfo, double tempoBpm, double u) noexcept
{
    // Synced, one cycle lasts `beats` beats: 120 BPM with 4 beats gives 120 / 240 = 0.5 Hz.
    const double rate = lfo.sync ? tempoBpm / (static_cast<double> (lfo.beats) * 60.0) : static_cast<double> (lfo.hz);
    const double cycles = rate * u + static_cast<double> (lfo.phase);
    // Subtracting the floor wraps negative cycles upwards too: -0.25 becomes 0.75.
    const double w = cycles - std::floor (cycles);

    switch (lfo.wave)
    {
        // The triangle starts at -1, crosses 0 at w = 0.25 and peaks at 1 at w = 0.5.
        case 1: return 1.0 - 4.0 * std::abs (w - 0.5);
        case 2: return 2.0 * w - 1.0;
        case 3: return 1.0 - 2.0 * w;
        default: return sineOf (twoPi * w);
    }
}

double stepValue (const ModulationSettings& matrix, double tempoBpm, double u) noexcept
{
    const double rate = matrix.stepSync ? tempoBpm / (static_cast<double> (matrix.stepBeats) * 60.0)
                                        : static_cast<double> (matrix.stepHz);
    // At least 1, so the modulo below cannot divide by zero.
    const auto count = static_cast<std::int64_t> (std::clamp<std::int32_t> (matrix.stepCount, 1, 16));
    auto index = signedFloor (rate * u) % count;

    // The remainder keeps the sign of the dividend: step -1 of 4 becomes 3.
    if (index < 0)
        index += count;

    return static_cast<double> (matrix.steps[static_cast<std::size_t> (index)]);
}

double smoothRandomValue (const ModulationSettings& matrix, double u) noexcept
{
    const double w = static_cast<double> (matrix.randomHz) * u;
    const auto d = signedFloor (w);
    const double f = w - static_cast<double> (d);
    // Smoothstep weight with zero slope at both ends, so the value passes from one random point to
    // the next without a kink. At w = 1.5 it is 0.5, the mean of points 1 and 2.
    const double s = (3.0 - 2.0 * f) * f * f;
    // d + 1 in unsigned arithmetic: the hash only needs the bits.
    const auto next = static_cast<std::int64_t> (static_cast<std::uint64_t> (d) + 1u);
    return randomValue (matrix.seed, d) * (1.0 - s) + randomValue (matrix.seed, next) * s;
}
} // namespace

bool motionRouteApplies (const MotionRoute& route, int layerIndex, int layerGroup) noexcept
{
    // A route that names a group ignores its mask.
    if (route.group >= 0)
        return route.group == layerGroup;

    // The range test must come before the shift, which is undefined for a negative index. A mask
    // of 5 reaches layers 0 and 2.
    return layerIndex >= 0 && layerIndex < 8 && ((static_cast<unsigned> (route.mask) >> layerIndex) & 1u) != 0;
}

void MotionMatrixState::reset() noexcept
{
    // evaluateReading compares these four fields with the same values to skip needless resets, so
    // change both together. controlBlockOf never returns -1, so the next enabled call always
    // samples.
    lastBlock = -1;
    smoothingFactor = -1.0f;
    smoothingMsUsed = 0.0f;
    sampleRateUsed = 0.0;
    targets.fill (0.0f);
    outputs.fill (0.0f);
}

MotionOffsets MotionMatrixState::evaluateEnabled (const ModulationSettings& matrix,
                                                  int layerIndex,
                                                  int layerGroup,
                                                  double timeSeconds,
                                                  float masterCurveValue,
                                                  float layerCurveValue,
                                                  float tempoBpm,
                                                  double sampleRate) noexcept
{
    if (matrix.smoothingMs != smoothingMsUsed || sampleRate != sampleRateUsed || smoothingFactor < 0.0f)
    {
        // Share of the distance to the target left after one sample. 10 ms at 48000 Hz is 480
        // samples, giving exp (-1 / 480), about 0.9979; 0 ms gives 0, and outputs land on their
        // targets at once.
        smoothingFactor = matrix.smoothingMs > 0.0f
                            ? static_cast<float> (std::exp (-1.0 / (static_cast<double> (matrix.smoothingMs) * sampleRate * 0.001)))
                            : 0.0f;
        smoothingMsUsed = matrix.smoothingMs;
        sampleRateUsed = sampleRate;
    }

    const auto block = controlBlockOf (timeSeconds, sampleRate);

    // Any different block counts, so a jump back in time samples again. A smoothing change within
    // a block keeps the targets.
    if (block != lastBlock)
    {
        lastBlock = block;
        // Time of the block's first sample, not of this call, so entering a block midway gives the
        // time-based sources the same values. Block 3 at 48000 Hz is 0.001 s.
        const double u = static_cast<double> (blockLength) * static_cast<double> (block) / sampleRate;
        const double tempo = static_cast<double> (tempoBpm);

        const std::array<double, sourceCount> sources {
            2.0 * static_cast<double> (masterCurveValue) - 1.0,
            2.0 * static_cast<double> (layerCurveValue) - 1.0,
            lfoValue (matrix.lfos[0], tempo, u),
            lfoValue (matrix.lfos[1], tempo, u),
            stepValue (matrix, tempo, u),
            smoothRandomValue (matrix, u)
        };

        targets.fill (0.0f);
        double randomPitch = 0.0;

        for (const auto& route : matrix.routes)
        {
            if (! route.enabled || ! motionRouteApplies (route, layerIndex, layerGroup))
                continue;

            // Unsanitised indices must never reach past the tables.
            if (route.source < sourceMasterCurve || route.source >= sourceCount
                || route.destination < 0 || route.destination >= motionDestinationCount)
                continue;

            auto x = sources[static_cast<std::size_t> (route.source)];

            // Unipolar routes map -1..1 to 0..1, so -0.5 becomes 0.25.
            if (! route.bipolar)
                x = (x + 1.0) * 0.5;

            const auto depth = static_cast<double> (route.depth);

            // Random pitch is scaled by 2 semitones instead of the table's 12 and summed apart, so
            // the clamp below limits it without touching pitch from other sources. Two routes
            // adding 1.6 each end at 2.
            if (route.source == sourceSmoothRandom && route.destination == destinationPitch)
                randomPitch += x * depth * 2.0;
            else
                targets[static_cast<std::size_t> (route.destination)]
                    += static_cast<float> (x * depth * static_cast<double> (motionDestinationScale[static_cast<std::size_t> (route.destination)]));
        }

        // Random pitch motion of the source stays within two semitones.
        targets[destinationPitch] += static_cast<float> (std::clamp (randomPitch, -2.0, 2.0));
    }

    // Runs for a new block as well, so each enabled call moves the outputs by one sample.
    glide();
    return outputs;
}

float maximumRouteDepth (const ModulationSettings& matrix, int destination, int layerIndex, int layerGroup) noexcept
{
    if (! matrix.enabled || destination < 0 || destination >= motionDestinationCount)
        return 0.0f;

    float sum = 0.0f;

    for (const auto& route : matrix.routes)
    {
        if (! route.enabled || route.destination != destination || ! motionRouteApplies (route, layerIndex, layerGroup))
            continue;

        // A bipolar route swings both ways, so its sign does not matter; a unipolar one with
        // negative depth only lowers the value and adds nothing. Bipolar -0.5 plus unipolar -0.3
        // on pitch gives 0.5 * 12 = 6.
        sum += route.bipolar ? std::abs (route.depth) : std::max (route.depth, 0.0f);
    }

    return sum * motionDestinationScale[static_cast<std::size_t> (destination)];
}
} // namespace zunor
