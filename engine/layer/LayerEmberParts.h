#pragma once

#include "engine/layer/DecibelGain.h"
#include "engine/layer/EffectLanes.h"
#include "engine/layer/LayerProcessor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// The ember's tables and the steps its frame form and its piece form share.
namespace zunor::emberDetail
{
struct EmberBand
{
    float target;
    float maxBoostDb;
    float extraDb;
    // A level ratio at or beyond this is surely past the boost limit:
    // 10^(maxBoostDb / 20) with a margin far wider than log10's error.
    float fullBoostRatio;
};

inline constexpr EmberBand emberBands[3] {
    { 0.0630957f, 4.0f, 0.0f, 1.5865f },
    { 0.0398107f, 9.0f, 3.0f, 2.8212f },
    { 0.0199526f, 12.0f, 5.5f, 3.9851f },
};

// clamp (20 log10 (ratio), 0, max boost) without the logarithm where the
// clamp decides the result anyway.
inline float emberBoost (const EmberBand& band, float ratio) noexcept
{
    if (ratio <= 1.0f)
        return 0.0f;

    if (ratio >= band.fullBoostRatio)
        return band.maxBoostDb;

    return std::clamp (20.0f * std::log10 (ratio), 0.0f, band.maxBoostDb);
}

// DecibelCache::gainFor with the ember's own gain.
inline float cachedGain (DecibelCache& cache, float dB) noexcept
{
    const auto bits = decibelGainDetail::bitsOf (dB);

    if (bits != cache.decibelBits)
    {
        cache.decibelBits = bits;
        cache.gain = decibelGain (dB);
        cache.valid = true;
    }

    return cache.gain;
}

// StampedDelayLine::processAllpassClamped for a delay whose read the tap
// already holds: the same samples, weights and write, without working out
// the position and weights again. (The line is a few kilobytes and stays in
// the cache, so its write needs no prefetch.)
inline float fixedTapAllpass (StampedDelayLine& line, const FixedDelayTap& tap, float x, float gain) noexcept
{
    const auto size = line.samples.size();
    const auto position = line.position;
    const auto i = position >= tap.distance ? position - tap.distance : position + size - tap.distance;
    const auto j = i + 1 == size ? std::size_t { 0 } : i + 1;
    auto* data = line.samples.data();
    float a = data[i];
    float b = data[j];

    // Before the first wrap only the samples below the position hold this generation's writes.
    if (! line.filled)
    {
        a = i < position ? a : 0.0f;
        b = j < position ? b : 0.0f;
    }

    const auto v = tap.earlierWeight * a + tap.laterWeight * b - gain * x;
    data[position] = x + gain * v;

    if (! line.filled)
        line.stamps[position] = line.generation;

    if (position + 1 >= size)
    {
        line.position = 0;
        line.filled = true;
    }
    else
    {
        line.position = position + 1;
    }

    return v;
}

// The ember's running values (crossover, band envelopes, bloom) copied out
// of the processor for a run, so that they stay in registers through it.
struct EmberState
{
    std::array<float, 2> low;
    std::array<float, 2> high;
    std::array<float, 3> envelopes;
    float bloom;

    explicit EmberState (const LayerProcessor& p) noexcept
        : low (p.emberLowState), high (p.emberHighState), envelopes (p.bandEnvelopes), bloom (p.bloomState)
    {
    }

    void storeTo (LayerProcessor& p) const noexcept
    {
        p.emberLowState = low;
        p.emberHighState = high;
        p.bandEnvelopes = envelopes;
        p.bloomState = bloom;
    }
};

// The frames a piece takes at once.
inline constexpr int emberPieceFrames = 64;

// Where a piece's frames lie: gathered one by one past the frames that
// rest, or consecutive pairs (the usual case, where every frame plays).
struct GatheredFrames
{
    float* const* frames;
    static constexpr bool consecutive = false;

    float* at (std::size_t j) const noexcept { return frames[j]; }
};

struct ConsecutiveFrames
{
    float* pairs;
    static constexpr bool consecutive = true;

    float* at (std::size_t j) const noexcept { return pairs + 2 * j; }
};

#if ZUNOR_EFFECT_LANES
// The ember on the kept taps over up to emberPieceFrames frames that all
// play, a vector of frames at a time (eight where the processor has AVX2),
// exactly as that many frames one by one give them.
void emberPiece (LayerProcessor& p, EmberState& state, const ConsecutiveFrames& frames, const float* amounts,
                 const float* trimLefts, const float* trimRights, int count) noexcept;
void emberPiece (LayerProcessor& p, EmberState& state, const GatheredFrames& frames, const float* amounts,
                 const float* trimLefts, const float* trimRights, int count) noexcept;
#endif
} // namespace zunor::emberDetail
