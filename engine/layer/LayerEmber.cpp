#include "engine/layer/EffectLanes.h"
#include "engine/layer/LayerEffects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace zunor
{
namespace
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

constexpr EmberBand emberBands[3] {
    { 0.0630957f, 4.0f, 0.0f, 1.5865f },
    { 0.0398107f, 9.0f, 3.0f, 2.8212f },
    { 0.0199526f, 12.0f, 5.5f, 3.9851f },
};

// clamp (20 log10 (ratio), 0, max boost) without the logarithm where the
// clamp decides the result anyway.
float emberBoost (const EmberBand& band, float ratio) noexcept
{
    if (ratio <= 1.0f)
        return 0.0f;

    if (ratio >= band.fullBoostRatio)
        return band.maxBoostDb;

    return std::clamp (20.0f * std::log10 (ratio), 0.0f, band.maxBoostDb);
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

// One of the ember's two allpasses on its fixed delay, clamped once at
// prepare, where the kept taps do not stand in.
float emberAllpass (LayerProcessor& p, std::size_t index, float x) noexcept
{
    auto& line = p.emberAllpasses[index];

    if (line.length() < 4)
        return line.processAllpass (x, LayerProcessor::emberAllpassSeconds[index] * p.fs, 0.55f);

    return line.processAllpassClamped (x, p.emberAllpassDelays[index], 0.55f);
}

// Whether both allpasses can run on their kept taps.
bool emberTapsKept (const LayerProcessor& p) noexcept
{
    const auto& taps = p.emberAllpassTaps;
    const auto& lines = p.emberAllpasses;
    return taps[0].fixed && taps[1].fixed && taps[0].distance < lines[0].length() && taps[1].distance < lines[1].length();
}

// The ember's running values: the crossover one-poles per channel, the
// three band envelopes and the bloom. A single frame works on the
// processor's own; a run copies them into locals, which stay in registers.
struct EmberStateOf
{
    std::array<float, 2>& low;
    std::array<float, 2>& high;
    std::array<float, 3>& envelopes;
    float& bloom;

    explicit EmberStateOf (LayerProcessor& p) noexcept
        : low (p.emberLowState), high (p.emberHighState), envelopes (p.bandEnvelopes), bloom (p.bloomState)
    {
    }
};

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

// One frame of the ember on `pair`.
template <typename State>
[[gnu::always_inline]] inline void emberFrame (LayerProcessor& p, State& state, bool tapsKept, float* pair, float amount,
                                               float trimLeft, float trimRight) noexcept
{
    const float in[2] { pair[0], pair[1] };
    float bands[3][2];

    for (std::size_t c = 0; c < 2; ++c)
    {
        state.low[c] += (in[c] - state.low[c]) * p.emberLowCoefficient;
        state.high[c] += (in[c] - state.high[c]) * p.emberHighCoefficient;
        bands[0][c] = state.low[c];
        bands[1][c] = state.high[c] - state.low[c];
        bands[2][c] = in[c] - state.high[c];
    }

    float lifted[2] { in[0], in[1] };

    for (std::size_t b = 0; b < 3; ++b)
    {
        const auto level = std::max (std::abs (bands[b][0]), std::abs (bands[b][1]));
        auto& env = state.envelopes[b];
        const auto follow = level > env ? p.envelopeAttack : p.envelopeRelease;
        env = (env - level) * follow + level;

        // Fades the lift in between -75 dB and -57 dB so silence is never boosted.
        const auto g = std::clamp ((env - 1.7783e-4f) / 1.23471e-3f, 0.0f, 1.0f);

        if (g == 0.0f)
            continue;

        const auto& band = emberBands[b];
        const auto boost = emberBoost (band, band.target / std::max (env, 1.0e-9f));
        const auto dB = (3.0f - 2.0f * g) * g * g * (boost + band.extraDb) * amount;
        const auto gain = p.bandGains[b].gainFor (dB);

        for (std::size_t c = 0; c < 2; ++c)
            lifted[c] += bands[b][c] * (gain - 1.0f);
    }

    const auto mid = 0.5f * (lifted[0] + lifted[1]);
    state.bloom += (mid - state.bloom) * p.bloomCoefficient;
    const auto high = mid - state.bloom;
    float a1, a2;

    if (tapsKept)
    {
        a1 = fixedTapAllpass (p.emberAllpasses[0], p.emberAllpassTaps[0], high, 0.55f);
        a2 = fixedTapAllpass (p.emberAllpasses[1], p.emberAllpassTaps[1], high, 0.55f);
    }
    else
    {
        a1 = emberAllpass (p, 0, high);
        a2 = emberAllpass (p, 1, high);
    }

    const auto side = (a1 - a2) * amount * 0.08f;
    const auto k = 1.5f * amount + 1.0f;
    const auto s = 0.1f * amount;
    const auto makeup = p.emberMakeup.gainFor (3.5f * amount);
    float y[2];

#if ZUNOR_EFFECT_LANES
    // Both channels at once, a lane each.
    const effectLanes::Lanes l { lifted[0], lifted[1], 0.0f, 0.0f };
    const auto shaped = (l + s * (effectLanes::saturationTanhLanes (k * l) / k - l)) * makeup;
    y[0] = shaped[0];
    y[1] = shaped[1];
#else
    for (std::size_t c = 0; c < 2; ++c)
        y[c] = (lifted[c] + s * (saturationTanh (k * lifted[c]) / k - lifted[c])) * makeup;
#endif

    pair[0] = in[0] + trimLeft * (y[0] + side - in[0]);
    pair[1] = in[1] + trimRight * (y[1] - side - in[1]);
}
} // namespace

void processEmber (LayerProcessor& p, float* pair, float amount, float trimLeft, float trimRight) noexcept
{
    EmberStateOf state (p);
    emberFrame (p, state, emberTapsKept (p), pair, amount, trimLeft, trimRight);
}

#if ZUNOR_EFFECT_LANES
namespace
{
using effectLanes::Lanes;

// The frames emberPiece takes at once.
constexpr int emberPieceFrames = 64;

// Lanes of four frames' values of one band.
inline Lanes loadLanes (const float* values) noexcept
{
    Lanes v;
    std::memcpy (&v, values, sizeof (v));
    return v;
}

inline void storeLanes (float* values, Lanes v) noexcept
{
    std::memcpy (values, &v, sizeof (v));
}

inline Lanes splat (float x) noexcept
{
    return Lanes { x, x, x, x };
}

// emberFrame on the kept taps over up to emberPieceFrames frames that all
// play, stage by stage: first the crossover and the band envelopes, which
// run on from frame to frame; then each band's lift in decibels, four
// frames at a time; then the gains, the bloom and the allpasses frame by
// frame; last the saturation and the output, two frames at a time. Every
// value is worked out with emberFrame's own operations.
void emberPiece (LayerProcessor& p, EmberState& state, float* const* frames, const float* amounts, const float* trimLefts,
                 const float* trimRights, int count) noexcept
{
    constexpr auto n = static_cast<std::size_t> (emberPieceFrames);
    // Padded to whole groups of four; the padding is never used.
    alignas (16) float bands[3][2][n + 4];
    alignas (16) float envelopes[3][n + 4];
    alignas (16) float lifts[3][n + 4];
    alignas (16) float gates[3][n + 4];
    alignas (16) float amountLanes[n + 4];
    alignas (16) float shapeIn[2 * n + 4], shapeK[2 * n + 4], shapeS[2 * n + 4], shapeMakeup[2 * n + 4], shapeSide[2 * n + 4];
    const auto size = static_cast<std::size_t> (count);

    for (std::size_t j = 0; j < size; ++j)
    {
        const auto* pair = frames[j];

        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto in = pair[c];
            state.low[c] += (in - state.low[c]) * p.emberLowCoefficient;
            state.high[c] += (in - state.high[c]) * p.emberHighCoefficient;
            bands[0][c][j] = state.low[c];
            bands[1][c][j] = state.high[c] - state.low[c];
            bands[2][c][j] = in - state.high[c];
        }

        for (std::size_t b = 0; b < 3; ++b)
        {
            const auto level = std::max (std::abs (bands[b][0][j]), std::abs (bands[b][1][j]));
            auto& env = state.envelopes[b];
            const auto follow = level > env ? p.envelopeAttack : p.envelopeRelease;
            env = (env - level) * follow + level;
            envelopes[b][j] = env;
        }

        amountLanes[j] = amounts[j];
    }

    for (auto j = size; j < n + 4; ++j)
    {
        amountLanes[j] = 0.0f;

        for (std::size_t b = 0; b < 3; ++b)
            envelopes[b][j] = 1.0f;
    }

    for (std::size_t b = 0; b < 3; ++b)
    {
        const auto& band = emberBands[b];

        for (std::size_t j = 0; j < size; j += 4)
        {
            const auto env = loadLanes (envelopes[b] + j);
            const auto v = (env - 1.7783e-4f) / 1.23471e-3f;
            const auto g = v < splat (0.0f) ? splat (0.0f) : (splat (1.0f) < v ? splat (1.0f) : v);
            const auto floor = env < splat (1.0e-9f) ? splat (1.0e-9f) : env;
            const auto ratio = splat (band.target) / floor;
            auto boost = ratio <= splat (1.0f) ? splat (0.0f) : (ratio >= splat (band.fullBoostRatio) ? splat (band.maxBoostDb) : ratio);
            const auto between = ~(ratio <= splat (1.0f)) & ~(ratio >= splat (band.fullBoostRatio));

            // The logarithm only where the clamp does not decide alone.
            if (between[0] | between[1] | between[2] | between[3])
                for (std::size_t l = 0; l < 4; ++l)
                    if (between[l])
                        boost[l] = emberBoost (band, ratio[l]);

            storeLanes (gates[b] + j, g);
            storeLanes (lifts[b] + j, (splat (3.0f) - 2.0f * g) * g * g * (boost + band.extraDb) * loadLanes (amountLanes + j));
        }
    }

    for (std::size_t j = 0; j < size; ++j)
    {
        const auto* pair = frames[j];
        float lifted[2] { pair[0], pair[1] };

        for (std::size_t b = 0; b < 3; ++b)
        {
            if (gates[b][j] == 0.0f)
                continue;

            const auto gain = p.bandGains[b].gainFor (lifts[b][j]);

            for (std::size_t c = 0; c < 2; ++c)
                lifted[c] += bands[b][c][j] * (gain - 1.0f);
        }

        const auto amount = amounts[j];
        const auto mid = 0.5f * (lifted[0] + lifted[1]);
        state.bloom += (mid - state.bloom) * p.bloomCoefficient;
        const auto high = mid - state.bloom;
        const auto a1 = fixedTapAllpass (p.emberAllpasses[0], p.emberAllpassTaps[0], high, 0.55f);
        const auto a2 = fixedTapAllpass (p.emberAllpasses[1], p.emberAllpassTaps[1], high, 0.55f);
        const auto side = (a1 - a2) * amount * 0.08f;
        const auto k = 1.5f * amount + 1.0f;
        const auto s = 0.1f * amount;
        const auto makeup = p.emberMakeup.gainFor (3.5f * amount);

        for (std::size_t c = 0; c < 2; ++c)
        {
            shapeIn[2 * j + c] = lifted[c];
            shapeK[2 * j + c] = k;
            shapeS[2 * j + c] = s;
            shapeMakeup[2 * j + c] = makeup;
        }

        shapeSide[2 * j] = side;
        shapeSide[2 * j + 1] = -side;
    }

    // An odd frame count leaves half a group: quiet values there.
    for (auto i = 2 * size; i < 2 * size + 4; ++i)
    {
        shapeIn[i] = shapeS[i] = shapeSide[i] = 0.0f;
        shapeK[i] = shapeMakeup[i] = 1.0f;
    }

    for (std::size_t j = 0; j < size; j += 2)
    {
        const auto i = 2 * j;
        const auto l = loadLanes (shapeIn + i);
        const auto k = loadLanes (shapeK + i);
        const auto shaped = (l + loadLanes (shapeS + i) * (effectLanes::saturationTanhLanes (k * l) / k - l)) * loadLanes (shapeMakeup + i);
        const auto side = loadLanes (shapeSide + i);

        for (std::size_t h = 0; h < 2 && j + h < size; ++h)
        {
            auto* pair = frames[j + h];
            const float trims[2] { trimLefts[j + h], trimRights[j + h] };

            // y - side is y + (-side) exactly.
            for (std::size_t c = 0; c < 2; ++c)
                pair[c] = pair[c] + trims[c] * (shaped[2 * h + c] + side[2 * h + c] - pair[c]);
        }
    }
}
} // namespace
#endif

void processEmberRun (LayerProcessor& p, float* pairs, const float* amounts, const float* trimLefts, const float* trimRights,
                      int frames) noexcept
{
    EmberState state (p);
    const auto tapsKept = emberTapsKept (p);

#if ZUNOR_EFFECT_LANES
    // A few frames cost less frame by frame than through the piece's setup.
    if (tapsKept && frames >= 4)
    {
        // The playing frames, gathered a piece at a time.
        float* playing[emberPieceFrames];
        float pieceAmounts[emberPieceFrames], pieceLefts[emberPieceFrames], pieceRights[emberPieceFrames];
        int count = 0;

        for (int f = 0; f < frames; ++f)
        {
            if (amounts[f] > effectThreshold)
            {
                playing[count] = pairs + 2 * f;
                pieceAmounts[count] = amounts[f];
                pieceLefts[count] = trimLefts[f];
                pieceRights[count] = trimRights[f];
                ++count;
            }

            if (count == emberPieceFrames || (f + 1 == frames && count > 0))
            {
                emberPiece (p, state, playing, pieceAmounts, pieceLefts, pieceRights, count);
                count = 0;
            }
        }

        state.storeTo (p);
        return;
    }
#endif

    for (int f = 0; f < frames; ++f)
        if (amounts[f] > effectThreshold)
            emberFrame (p, state, tapsKept, pairs + 2 * f, amounts[f], trimLefts[f], trimRights[f]);

    state.storeTo (p);
}
} // namespace zunor
