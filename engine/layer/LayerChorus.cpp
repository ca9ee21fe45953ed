#include "engine/layer/LayerEffects.h"
#include "engine/layer/SinePairs.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace zunor
{
namespace
{
// The frames processChorusRun reads in one go.
constexpr int chorusPiece = 64;

#if ! defined(__SSE2__)
// The chorus delay of both channels for one frame, in samples, before the clamp.
inline void chorusDelays (double fs, float depthMs, double phase, double* delays) noexcept
{
    const auto depth = depthMs == 5.0f ? 0.005 : static_cast<double> (depthMs) * 0.001;

    for (int c = 0; c < 2; ++c)
        delays[c] = (sineOf (1.6 * c + effectDetail::twoPi * phase) * depth + 0.012) * fs;
}
#endif

// Up to chorusPiece frames, every read before any write, as long as all of
// them come from samples written before the piece; else frame by frame.
void chorusPieceRun (LayerProcessor& p, float* pairs, const float* amounts, const float* depthsMs, const double* phases,
                     const float* trimLefts, const float* trimRights, int frames) noexcept
{
    auto& lines = p.chorusLines;
    const auto size = lines[0].length();
    const auto count = static_cast<std::size_t> (frames);
    std::array<float, chorusPiece> inputs[2];

    for (std::size_t n = 0; n < count; ++n)
    {
        inputs[0][n] = pairs[2 * n];
        inputs[1][n] = pairs[2 * n + 1];
    }

    auto fromBefore = size >= 4 && lines[1].length() == size && count < size
                      && (lines[0].filled || lines[0].position + count <= size)
                      && (lines[1].filled || lines[1].position + count <= size);

#if defined(__SSE2__)
    // clampDelay on both channels at once, and whether every clamped delay
    // lies beyond the piece, gathered without a branch per frame.
    const auto maxDelay = _mm_set1_pd (static_cast<double> (static_cast<std::int64_t> (size)) - 2.0);
    const auto beyond = _mm_set1_pd (static_cast<double> (frames));
    auto allBeyond = _mm_castsi128_pd (_mm_set1_epi32 (-1));
#endif

    for (std::size_t n = 0; n < count && fromBefore; ++n)
    {
        const auto amount = amounts[n];

        if (! (amount > effectThreshold))
            continue;

        double d[2];
#if defined(__SSE2__)
        const auto depth = depthsMs[n] == 5.0f ? 0.005 : static_cast<double> (depthsMs[n]) * 0.001;
        const auto sine = sineOfPair (_mm_add_pd (_mm_set_pd (1.6 * 1, 1.6 * 0), _mm_set1_pd (effectDetail::twoPi * phases[n])));
        const auto delay = _mm_mul_pd (_mm_add_pd (_mm_mul_pd (sine, _mm_set1_pd (depth)), _mm_set1_pd (0.012)), _mm_set1_pd (p.fs));
        // delay >= 1 ? (delay <= maxDelay ? delay : maxDelay) : 1, so that NaN reads at 1.
        const auto inside = _mm_cmple_pd (delay, maxDelay);
        const auto upper = _mm_or_pd (_mm_and_pd (inside, delay), _mm_andnot_pd (inside, maxDelay));
        const auto atLeastOne = _mm_cmpge_pd (delay, _mm_set1_pd (1.0));
        const auto clamped = _mm_or_pd (_mm_and_pd (atLeastOne, upper), _mm_andnot_pd (atLeastOne, _mm_set1_pd (1.0)));
        allBeyond = _mm_and_pd (allBeyond, _mm_cmpgt_pd (clamped, beyond));
        _mm_storeu_pd (d, clamped);
#else
        chorusDelays (p.fs, depthsMs[n], phases[n], d);

        for (std::size_t c = 0; c < 2; ++c)
        {
            d[c] = lines[c].clampDelay (d[c]);
            fromBefore = fromBefore && d[c] > static_cast<double> (frames);
        }
#endif
        const float trims[2] { trimLefts[n], trimRights[n] };

        // Reads change nothing: should the piece turn out to read inside
        // itself, the frames are taken again one by one.
        for (std::size_t c = 0; c < 2; ++c)
        {
            const auto x = inputs[c][n];
            const auto wet = (lines[c].readClampedAhead (n, d[c]) - x) * amount * 0.48f;
            pairs[2 * n + c] = x + trims[c] * wet;
        }
    }

#if defined(__SSE2__)
    fromBefore = fromBefore && _mm_movemask_pd (allBeyond) == 3;
#endif

    if (! fromBefore)
    {
        for (std::size_t n = 0; n < count; ++n)
        {
            auto* pair = pairs + 2 * n;
            pair[0] = processChorus (p, 0, inputs[0][n], amounts[n], depthsMs[n], phases[n], trimLefts[n]);
            pair[1] = processChorus (p, 1, inputs[1][n], amounts[n], depthsMs[n], phases[n], trimRights[n]);
        }

        return;
    }

    for (std::size_t c = 0; c < 2; ++c)
        lines[c].writeBlock (inputs[c].data(), count);
}
} // namespace

void processChorusRun (LayerProcessor& p, float* pairs, const float* amounts, const float* depthsMs, const double* phases,
                       const float* trimLefts, const float* trimRights, int frames) noexcept
{
    for (int first = 0; first < frames; first += chorusPiece)
        chorusPieceRun (p, pairs + 2 * first, amounts + first, depthsMs + first, phases + first, trimLefts + first,
                        trimRights + first, std::min (chorusPiece, frames - first));
}
} // namespace zunor
