#include "engine/layer/LayerEmberParts.h"
#include "engine/layer/LayerEffects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace zunor
{
using namespace emberDetail;

namespace
{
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
        const auto gain = cachedGain (p.bandGains[b], dB);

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
    const auto makeup = cachedGain (p.emberMakeup, 3.5f * amount);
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

void processEmberRun (LayerProcessor& p, float* pairs, const float* amounts, const float* trimLefts, const float* trimRights,
                      int frames) noexcept
{
    EmberState state (p);
    const auto tapsKept = emberTapsKept (p);

#if ZUNOR_EFFECT_LANES
    // A few frames cost less frame by frame than through the piece's setup.
    if (tapsKept && frames >= 4)
    {
        // The playing frames, gathered a piece at a time, except where a
        // whole piece's frames play: those go through as they lie.
        float* playing[emberPieceFrames];
        float pieceAmounts[emberPieceFrames], pieceLefts[emberPieceFrames], pieceRights[emberPieceFrames];
        int count = 0;
        // Frames before this one are known to lie within reach of a resting frame.
        int lookFrom = 0;

        for (int f = 0; f < frames;)
        {
            if (count == 0 && f >= lookFrom)
            {
                const auto span = std::min (emberPieceFrames, frames - f);
                auto playingSpan = 0;

                while (playingSpan < span && amounts[f + playingSpan] > effectThreshold)
                    ++playingSpan;

                if (playingSpan == span && span >= 4)
                {
                    emberPiece (p, state, ConsecutiveFrames { pairs + 2 * f }, amounts + f, trimLefts + f, trimRights + f, span);
                    f += span;
                    continue;
                }

                lookFrom = f + playingSpan + 1;
            }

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
                emberPiece (p, state, GatheredFrames { playing }, pieceAmounts, pieceLefts, pieceRights, count);
                count = 0;
            }

            ++f;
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
