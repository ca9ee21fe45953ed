// The eight-lane piece passes its vectors only to helpers inlined into it,
// so the note that such a vector would pass differently without AVX does
// not apply.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#include "engine/layer/LayerEmberParts.h"
#include "engine/layer/LayerEffects.h"
#include "engine/ProcessorFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

namespace zunor::emberDetail
{
#if ZUNOR_EFFECT_LANES
namespace
{
using effectLanes::Lanes;

// The ember's piece runs four frames to a vector, or eight where the
// processor has AVX2, chosen at run time; AVX2 has no fused multiply-add,
// so both widths work out every lane with the same operations and bits.
#if defined(__x86_64__)
#define ZUNOR_WIDE_EMBER 1
#define ZUNOR_EMBER_AVX2 __attribute__ ((target ("avx2")))
using WideLanes = float __attribute__ ((vector_size (32)));
using decibelGainDetail::WideLaneBits;
#else
#define ZUNOR_WIDE_EMBER 0
#endif

template <typename V>
inline constexpr std::size_t widthOf = sizeof (V) / sizeof (float);

// Lanes of consecutive frames' values.
template <typename V>
[[gnu::always_inline]] inline V loadLanes (const float* values) noexcept
{
    V v;
    std::memcpy (&v, values, sizeof (v));
    return v;
}

template <typename V>
[[gnu::always_inline]] inline void storeLanes (float* values, const V& v) noexcept
{
    std::memcpy (values, &v, sizeof (v));
}

template <typename V>
[[gnu::always_inline]] inline V splat (float x) noexcept
{
    V v;

    for (std::size_t l = 0; l < widthOf<V>; ++l)
        v[l] = x;

    return v;
}

// Whether any lane of a comparison's mask is set, folding halves together
// instead of taking the lanes out one by one.
template <typename Mask>
[[gnu::always_inline]] inline bool anyLane (const Mask& mask) noexcept
{
    if constexpr (sizeof (Mask) == 32)
        return anyLane (__builtin_shufflevector (mask, mask, 0, 1, 2, 3) | __builtin_shufflevector (mask, mask, 4, 5, 6, 7));
    else if constexpr (sizeof (Mask) == 16)
        return anyLane (__builtin_shufflevector (mask, mask, 0, 1) | __builtin_shufflevector (mask, mask, 2, 3));
    else
        return (mask[0] | mask[1]) != 0;
}

// saturationTanhLanes at any width.
template <typename V>
[[gnu::always_inline]] inline V saturationTanhOf (const V& a) noexcept
{
    using Masks = decltype (a < a);
    const auto low = splat<V> (-effectLanes::tanhLimit);
    const auto high = splat<V> (effectLanes::tanhLimit);
    // std::clamp's order of tests, so that NaN passes as it does there.
    const auto x = a < low ? low : (high < a ? high : a);
    V p, q;
    effectLanes::tanhRatio (x, p, q);
    const auto magnitude = (V) ((Masks) a & (Masks {} + 0x7fffffff));
    return magnitude < effectLanes::tanhLinear ? a : p / q;
}

// Whether fixedTapAllpassRun may stand in for fixedTapAllpass over `count`
// frames: no stamp counts any more, and the tap lies further back than the
// run is long, so that no read of the run lands on a sample it writes.
bool allpassRunFits (const StampedDelayLine& line, const FixedDelayTap& tap, std::size_t count) noexcept
{
    return line.filled && tap.distance > count;
}

// fixedTapAllpass on inputs x[0..count) into outs, four frames at a time:
// the reads of the run gathered first, the writes put in after. `x` and
// `outs` hold whole groups of four.
void fixedTapAllpassRun (StampedDelayLine& line, const FixedDelayTap& tap, const float* x, float* outs, std::size_t count,
                         float gain) noexcept
{
    const auto size = line.samples.size();
    const auto position = line.position;
    auto* data = line.samples.data();
    alignas (16) float reads[emberPieceFrames + 8];
    alignas (16) float writes[emberPieceFrames + 4];

    // The earlier sample of every frame's read, and the later one of the
    // last; the last group's reads past it are quiet. The copies go a few
    // vectors at a time, where the library's copy of a run this short
    // costs more in its start than in its moves.
    const auto from = position >= tap.distance ? position - tap.distance : position + size - tap.distance;
    const auto readSpan = count + 1;
    const auto firstReads = std::min (readSpan, size - from);
    StampedDelayLine::copySamples (data + from, firstReads, reads);
    StampedDelayLine::copySamples (data, readSpan - firstReads, reads + firstReads);

    for (auto t = readSpan; t < (count + 3) / 4 * 4 + 1; ++t)
        reads[t] = 0.0f;

    for (std::size_t t = 0; t < count; t += 4)
    {
        const auto in = loadLanes<Lanes> (x + t);
        const auto v = tap.earlierWeight * loadLanes<Lanes> (reads + t) + tap.laterWeight * loadLanes<Lanes> (reads + t + 1) - gain * in;
        storeLanes (outs + t, v);
        storeLanes (writes + t, in + gain * v);
    }

    const auto firstWrites = std::min (count, size - position);
    StampedDelayLine::copySamples (writes, firstWrites, data + position);
    StampedDelayLine::copySamples (writes + firstWrites, count - firstWrites, data);
    line.position = position + count >= size ? position + count - size : position + count;
}

// Two vectors of left and right values of consecutive frames as the
// frames' pairs, in place from `pairs` on.
template <typename V>
[[gnu::always_inline]] inline void storePairs (float* pairs, const V& left, const V& right) noexcept
{
    if constexpr (widthOf<V> == 8)
    {
        storeLanes (pairs, (V) __builtin_shufflevector (left, right, 0, 8, 1, 9, 2, 10, 3, 11));
        storeLanes (pairs + 8, (V) __builtin_shufflevector (left, right, 4, 12, 5, 13, 6, 14, 7, 15));
    }
    else
    {
        static_assert (widthOf<V> == 4);
        storeLanes (pairs, (V) __builtin_shufflevector (left, right, 0, 4, 1, 5));
        storeLanes (pairs + 4, (V) __builtin_shufflevector (left, right, 2, 6, 3, 7));
    }
}

// emberFrame on the kept taps over up to emberPieceFrames frames that all
// play, stage by stage: the crossover and the band envelopes, which run on
// from frame to frame, beside the bloom of frames further back, with the
// bands' lifts of the frames between two vectors at a time; then the
// allpasses over the whole piece; last the saturation and the output, a
// vector of frames at a time. Every value is worked out with emberFrame's
// own operations.
template <typename V, typename Bits, typename Frames>
[[gnu::always_inline]] inline void emberPieceOf (LayerProcessor& p, EmberState& state, const Frames& frames, const float* amounts, const float* trimLefts,
                 const float* trimRights, int count) noexcept
{
    constexpr auto n = static_cast<std::size_t> (emberPieceFrames);
    constexpr auto w = widthOf<V>;
    // Padded to whole vectors with quiet values, never written out.
    alignas (32) float ins[2][n + w];
    alignas (32) float bands[3][2][n + w];
    alignas (32) float envelopes[3][n + w];
    alignas (32) float amountLanes[n + w], lefts[n + w], rights[n + w];
    alignas (32) float lifts[3][n + w], gains[3][n + w], gates[3][n + w];
    alignas (32) float lifted[2][n + w];
    alignas (32) float mids[n + w], highs[n + w];
    alignas (32) float allpassed[2][n + w];
    const auto size = static_cast<std::size_t> (count);
    const auto groups = (size + w - 1) / w * w;
    // The lifts take two vectors at a time (see below).
    constexpr std::size_t lanesTogether = 2;
    const auto pairedGroups = (size + lanesTogether * w - 1) / (lanesTogether * w) * (lanesTogether * w);
    static_assert (n % (lanesTogether * w) == 0);

    // The padding first, a vector at a time over the groups past the
    // frames, which the frames' own values then overwrite: single moves,
    // where loops over the few padded frames would become calls of the
    // library's fill.
    for (auto last = groups > size ? groups - w : groups; last < pairedGroups; last += w)
    {
        const auto quiet = splat<V> (0.0f);

        for (auto* values : { amountLanes, lefts, rights, ins[0], ins[1], highs })
            storeLanes (values + last, quiet);

        for (std::size_t b = 0; b < 3; ++b)
        {
            storeLanes (bands[b][0] + last, quiet);
            storeLanes (bands[b][1] + last, quiet);
            storeLanes (envelopes[b] + last, splat<V> (1.0f));
        }
    }

    // The amounts and trims, a vector at a time.
    for (auto [from, to] : { std::pair { amounts, amountLanes }, std::pair { trimLefts, lefts }, std::pair { trimRights, rights } })
    {
        std::size_t j = 0;

        for (; j + w <= size; j += w)
            storeLanes (to + j, loadLanes<V> (from + j));

        for (; j < size; ++j)
            to[j] = from[j];
    }

    // The crossover with the envelopes, frame by frame, on local copies of
    // the states and coefficients, which stay in registers however the
    // frames' pointers might alias them. The three envelopes go side by
    // side in one vector, each lane taking both its attack and its release
    // step and keeping the one its level picks: noise rises above its
    // envelope at random, where a branch would guess wrong half the time.
    auto low = state.low;
    auto high = state.high;
    Lanes envelopeStates { state.envelopes[0], state.envelopes[1], state.envelopes[2], 0.0f };
    const auto lowCoefficient = p.emberLowCoefficient;
    const auto highCoefficient = p.emberHighCoefficient;
    const auto attack = p.envelopeAttack;
    const auto release = p.envelopeRelease;

    const auto crossover = [&] (std::size_t j)
    {
        const auto* pair = frames.at (j);

        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto in = pair[c];
            ins[c][j] = in;
            low[c] += (in - low[c]) * lowCoefficient;
            high[c] += (in - high[c]) * highCoefficient;
            bands[0][c][j] = low[c];
            bands[1][c][j] = high[c] - low[c];
            bands[2][c][j] = in - high[c];
        }

        Lanes levels {};

        for (std::size_t b = 0; b < 3; ++b)
            levels[b] = std::max (std::abs (bands[b][0][j]), std::abs (bands[b][1][j]));

        const auto towards = envelopeStates - levels;
        const auto attacked = towards * attack + levels;
        const auto released = towards * release + levels;
        envelopeStates = levels > envelopeStates ? attacked : released;

        for (std::size_t b = 0; b < 3; ++b)
            envelopes[b][j] = envelopeStates[b];
    };

    // The bands' lifts of the two vectors of frames from j on, step by step
    // for all six band vectors at once: each lift is a long chain of
    // dependent steps (two divisions and the gain's polynomial), and six
    // side by side keep the processor busy while each waits on its last.
    const auto lift = [&] (std::size_t j)
    {
        V amount[lanesTogether], g[lanesTogether][3], ratio[lanesTogether][3], boost[lanesTogether][3];
        V dB[lanesTogether][3], gain[lanesTogether][3];

        for (std::size_t q = 0; q < lanesTogether; ++q)
            amount[q] = loadLanes<V> (amountLanes + j + q * w);

        for (std::size_t q = 0; q < lanesTogether; ++q)
        {
            for (std::size_t b = 0; b < 3; ++b)
            {
                const auto& band = emberBands[b];
                const auto env = loadLanes<V> (envelopes[b] + j + q * w);
                const auto v = (env - 1.7783e-4f) / 1.23471e-3f;
                g[q][b] = v < splat<V> (0.0f) ? splat<V> (0.0f) : (splat<V> (1.0f) < v ? splat<V> (1.0f) : v);
                const auto floor = env < splat<V> (1.0e-9f) ? splat<V> (1.0e-9f) : env;
                ratio[q][b] = splat<V> (band.target) / floor;
                boost[q][b] = ratio[q][b] <= splat<V> (1.0f)
                                  ? splat<V> (0.0f)
                                  : (ratio[q][b] >= splat<V> (band.fullBoostRatio) ? splat<V> (band.maxBoostDb) : ratio[q][b]);
            }
        }

        // The logarithm only where the clamp does not decide alone.
        for (std::size_t q = 0; q < lanesTogether; ++q)
        {
            for (std::size_t b = 0; b < 3; ++b)
            {
                const auto& band = emberBands[b];
                const auto between = ~(ratio[q][b] <= splat<V> (1.0f)) & ~(ratio[q][b] >= splat<V> (band.fullBoostRatio));

                if (anyLane (between))
                    for (std::size_t l = 0; l < w; ++l)
                        if (between[l])
                            boost[q][b][l] = emberBoost (band, ratio[q][b][l]);
            }
        }

        for (std::size_t q = 0; q < lanesTogether; ++q)
            for (std::size_t b = 0; b < 3; ++b)
                dB[q][b] = (splat<V> (3.0f) - 2.0f * g[q][b]) * g[q][b] * g[q][b] * (boost[q][b] + emberBands[b].extraDb) * amount[q];

        for (std::size_t q = 0; q < lanesTogether; ++q)
            for (std::size_t b = 0; b < 3; ++b)
                gain[q][b] = decibelGainDetail::gainOf<V, Bits> (dB[q][b]);

        for (std::size_t q = 0; q < lanesTogether; ++q)
        {
            const auto at = j + q * w;
            V sum[2] { loadLanes<V> (ins[0] + at), loadLanes<V> (ins[1] + at) };

            for (std::size_t b = 0; b < 3; ++b)
            {
                // A band whose lift has faded out adds nothing, not even a rounding.
                const auto open = g[q][b] != splat<V> (0.0f);

                for (std::size_t c = 0; c < 2; ++c)
                    sum[c] = open ? sum[c] + loadLanes<V> (bands[b][c] + at) * (gain[q][b] - 1.0f) : sum[c];

                storeLanes (lifts[b] + at, dB[q][b]);
                storeLanes (gains[b] + at, gain[q][b]);
                storeLanes (gates[b] + at, g[q][b]);
            }

            storeLanes (lifted[0] + at, sum[0]);
            storeLanes (lifted[1] + at, sum[1]);
            storeLanes<V> (mids + at, 0.5f * (sum[0] + sum[1]));
        }
    };

    auto bloom = state.bloom;

    const auto bloomStep = [&] (std::size_t j)
    {
        bloom += (mids[j] - bloom) * p.bloomCoefficient;
        highs[j] = mids[j] - bloom;
    };

    // Vector by vector: the crossover of one vector of frames goes beside
    // the bloom of the one two before, so that the two recursions wait on
    // their own results side by side, and the lifts of the vector between
    // fill the gaps.
    const auto step = lanesTogether * w;
    const auto steps = pairedGroups / step;

    for (std::size_t k = 0; k < steps + 2; ++k)
    {
        const auto crossFirst = k * step;
        const auto crossEnd = k < steps ? std::min (crossFirst + step, size) : crossFirst;
        const auto bloomFirst = k >= 2 ? (k - 2) * step : 0;
        const auto bloomEnd = k >= 2 ? std::min (bloomFirst + step, size) : 0;

        if (crossEnd - crossFirst == step && bloomEnd - bloomFirst == step)
        {
            for (std::size_t i = 0; i < step; ++i)
            {
                crossover (crossFirst + i);
                bloomStep (bloomFirst + i);
            }
        }
        else
        {
            for (auto j = crossFirst; j < crossEnd; ++j)
                crossover (j);

            for (auto j = bloomFirst; j < bloomEnd; ++j)
                bloomStep (j);
        }

        if (k >= 1 && k <= steps)
            lift ((k - 1) * step);
    }

    state.low = low;
    state.high = high;
    state.envelopes = { envelopeStates[0], envelopeStates[1], envelopeStates[2] };
    state.bloom = bloom;

    for (std::size_t i = 0; i < 2; ++i)
    {
        auto& line = p.emberAllpasses[i];
        const auto& tap = p.emberAllpassTaps[i];

        if (allpassRunFits (line, tap, size))
        {
            fixedTapAllpassRun (line, tap, highs, allpassed[i], size, 0.55f);
        }
        else
        {
            for (std::size_t j = 0; j < size; ++j)
                allpassed[i][j] = fixedTapAllpass (line, tap, highs[j], 0.55f);

            for (auto j = size; j < groups; ++j)
                allpassed[i][j] = 0.0f;
        }
    }

    for (std::size_t j = 0; j < size; j += w)
    {
        const auto amount = loadLanes<V> (amountLanes + j);
        const auto side = (loadLanes<V> (allpassed[0] + j) - loadLanes<V> (allpassed[1] + j)) * amount * 0.08f;
        const auto k = 1.5f * amount + 1.0f;
        const auto s = 0.1f * amount;
        const V makeupDb = 3.5f * amount;
        const auto makeup = decibelGainDetail::gainOf<V, Bits> (makeupDb);
        const auto frameCount = std::min<std::size_t> (w, size - j);

        V outs[2];

        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto l = loadLanes<V> (lifted[c] + j);
            const V scaled = k * l;
            const auto shaped = (l + s * (saturationTanhOf (scaled) / k - l)) * makeup;
            const auto in = loadLanes<V> (ins[c] + j);
            const auto trim = loadLanes<V> ((c == 0 ? lefts : rights) + j);
            outs[c] = in + trim * ((c == 0 ? shaped + side : shaped - side) - in);
        }

        if (Frames::consecutive && frameCount == w)
        {
            storePairs (frames.at (j), outs[0], outs[1]);
        }
        else
        {
            for (std::size_t h = 0; h < frameCount; ++h)
                for (std::size_t c = 0; c < 2; ++c)
                    frames.at (j + h)[c] = outs[c][h];
        }
    }

    // The caches as the frames one by one would leave them.
    for (std::size_t b = 0; b < 3; ++b)
        for (auto j = size; j-- > 0;)
            if (gates[b][j] != 0.0f)
            {
                auto& cache = p.bandGains[b];
                cache.decibelBits = decibelGainDetail::bitsOf (lifts[b][j]);
                cache.gain = gains[b][j];
                cache.valid = true;
                break;
            }

    if (size > 0)
    {
        auto& cache = p.emberMakeup;
        const auto dB = 3.5f * amountLanes[size - 1];
        cache.decibelBits = decibelGainDetail::bitsOf (dB);
        cache.gain = decibelGain (dB);
        cache.valid = true;
    }
}

#if ZUNOR_WIDE_EMBER
template <typename Frames>
ZUNOR_EMBER_AVX2 void emberPieceWide (LayerProcessor& p, EmberState& state, const Frames& frames, const float* amounts,
                                      const float* trimLefts, const float* trimRights, int count) noexcept
{
    emberPieceOf<WideLanes, WideLaneBits> (p, state, frames, amounts, trimLefts, trimRights, count);
}

const bool emberRunsWide = processorHasAvx2();
#endif

template <typename Frames>
void emberPieceAnyWidth (LayerProcessor& p, EmberState& state, const Frames& frames, const float* amounts,
                         const float* trimLefts, const float* trimRights, int count) noexcept
{
#if ZUNOR_WIDE_EMBER
    if (emberRunsWide)
    {
        emberPieceWide (p, state, frames, amounts, trimLefts, trimRights, count);
        return;
    }
#endif

    emberPieceOf<Lanes, decibelGainDetail::LaneBits> (p, state, frames, amounts, trimLefts, trimRights, count);
}
} // namespace

void emberPiece (LayerProcessor& p, EmberState& state, const ConsecutiveFrames& frames, const float* amounts,
                 const float* trimLefts, const float* trimRights, int count) noexcept
{
    emberPieceAnyWidth (p, state, frames, amounts, trimLefts, trimRights, count);
}

void emberPiece (LayerProcessor& p, EmberState& state, const GatheredFrames& frames, const float* amounts,
                 const float* trimLefts, const float* trimRights, int count) noexcept
{
    emberPieceAnyWidth (p, state, frames, amounts, trimLefts, trimRights, count);
}
#endif
} // namespace zunor::emberDetail
