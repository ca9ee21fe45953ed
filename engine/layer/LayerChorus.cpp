/*
 * Mixes each channel of a run of interleaved stereo frames with its own delay line, read at a
 * delay that a sine sweeps. The run is cut into pieces, and a piece's reads are done as a block
 * while the lines still hold only older input; its dry input is written to them afterwards. That
 * holds only if no read reaches into the piece itself, which is found out along the way. If one
 * does, the mixed values are dropped and the piece is redone frame by frame from the saved input.
 */
#include "engine/layer/LayerEffects.h"
#include "engine/layer/SinePairs.h"
#include "engine/ProcessorFeatures.h"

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

    // The right channel's sine runs 1.6 radians ahead of the left's. A depth of 5 ms swings the
    // delay between 7 and 17 ms around its 12 ms centre, which is 336 to 816 samples at 48 kHz.
    for (int c = 0; c < 2; ++c)
        delays[c] = (sineOf (1.6 * c + effectDetail::twoPi * phase) * depth + 0.012) * fs;
}
#endif

#if ZUNOR_SINE_QUADS
// The first count - count % 2 frames of a piece as chorusPieceRun's first
// pass takes them, two frames (both channels each) to a register, on lines
// that are both filled and at one position below 2^31. Returns whether every
// frame that plays reads from samples written before the piece.
ZUNOR_SINE_QUADS_KERNEL bool chorusFramePairs (const LayerProcessor& p, float* pairs, const float* amounts, const float* depthsMs,
                                               const double* phases, const float* trimLefts, const float* trimRights,
                                               std::size_t count) noexcept
{
    const auto& lines = p.chorusLines;
    const auto size = lines[0].length();
    const auto sizeAsDouble = static_cast<double> (static_cast<std::int64_t> (size));
    const auto maxDelay = _mm256_set1_pd (sizeAsDouble - 2.0);
    // A delay above count keeps both samples of a read older than the piece: in a piece of 64,
    // frame 63 at a delay of 64.5 reads between position - 2 and position - 1.
    const auto beyond = _mm256_set1_pd (static_cast<double> (count));
    const auto sizes = _mm256_set1_pd (sizeAsDouble);
    const auto lastIndex = _mm_set1_epi32 (static_cast<int> (size - 1));
    const auto fs = _mm256_set1_pd (p.fs);
    // The set intrinsics take the highest lane first, so in memory order the lanes are left and
    // right of frame n, then left and right of frame n + 1.
    const auto offsets = _mm256_set_pd (1.6 * 1, 1.6 * 0, 1.6 * 1, 1.6 * 0);
    const float* data[2] { lines[0].samples.data(), lines[1].samples.data() };
    const auto position = lines[0].position;
    auto allBeyond = _mm256_castsi256_pd (_mm256_set1_epi32 (-1));

    for (std::size_t n = 0; n + 1 < count; n += 2)
    {
        const auto depthOf = [depthsMs] (std::size_t i)
        { return depthsMs[i] == 5.0f ? 0.005 : static_cast<double> (depthsMs[i]) * 0.001; };
        const auto atOf = [position, size] (std::size_t ahead)
        {
            // One subtraction does for the wrap, since the caller lets only pieces shorter than
            // the line through.
            auto at = position + ahead;
            return static_cast<double> (static_cast<std::int64_t> (at >= size ? at - size : at));
        };
        const auto plays0 = amounts[n] > effectThreshold;
        const auto plays1 = amounts[n + 1] > effectThreshold;

        if (! (plays0 || plays1))
            continue;

        const auto depth0 = depthOf (n);
        const auto depth1 = depthOf (n + 1);
        const auto turn0 = effectDetail::twoPi * phases[n];
        const auto turn1 = effectDetail::twoPi * phases[n + 1];
        const auto sine = sineOfQuad (_mm256_add_pd (offsets, _mm256_set_pd (turn1, turn1, turn0, turn0)));
        const auto delay = _mm256_mul_pd (_mm256_add_pd (_mm256_mul_pd (sine, _mm256_set_pd (depth1, depth1, depth0, depth0)),
                                                         _mm256_set1_pd (0.012)),
                                          fs);
        // delay >= 1 ? (delay <= maxDelay ? delay : maxDelay) : 1, so that NaN reads at 1.
        const auto inside = _mm256_cmp_pd (delay, maxDelay, _CMP_LE_OS);
        const auto upper = _mm256_or_pd (_mm256_and_pd (inside, delay), _mm256_andnot_pd (inside, maxDelay));
        const auto atLeastOne = _mm256_cmp_pd (delay, _mm256_set1_pd (1.0), _CMP_GE_OS);
        const auto clamped = _mm256_or_pd (_mm256_and_pd (atLeastOne, upper), _mm256_andnot_pd (atLeastOne, _mm256_set1_pd (1.0)));
        const auto playing = _mm256_castsi256_pd (_mm256_set_epi64x (plays1 ? -1 : 0, plays1 ? -1 : 0, plays0 ? -1 : 0, plays0 ? -1 : 0));
        // A resting frame's lanes count as beyond, so that its unused delay cannot send the piece
        // to the frame by frame path.
        allBeyond = _mm256_and_pd (allBeyond, _mm256_or_pd (_mm256_cmp_pd (clamped, beyond, _CMP_GT_OS),
                                                             _mm256_andnot_pd (playing, _mm256_castsi256_pd (_mm256_set1_epi32 (-1)))));

        // StampedDelayLine::readClampedAhead on a filled line, lane by lane.
        const auto at0 = atOf (n);
        const auto at1 = atOf (n + 1);
        auto r = _mm256_sub_pd (_mm256_set_pd (at1, at1, at0, at0), clamped);
        r = _mm256_blendv_pd (r, _mm256_add_pd (r, sizes), _mm256_cmp_pd (r, _mm256_setzero_pd(), _CMP_LT_OS));
        // A tiny negative r can round up to the full size when the size is added (-1e-14 + 4096
        // gives 4096); such an index becomes 0.
        r = _mm256_andnot_pd (_mm256_cmp_pd (r, sizes, _CMP_GE_OS), r);
        const auto whole = _mm_min_epi32 (_mm256_cvttpd_epi32 (r), lastIndex);
        const auto next = _mm_add_epi32 (whole, _mm_set1_epi32 (1));
        // The second sample of the interpolation wraps as well: after index size - 1 comes 0.
        const auto following = _mm_andnot_si128 (_mm_cmpeq_epi32 (next, _mm_set1_epi32 (static_cast<int> (size))), next);
        const auto frac = _mm256_cvtpd_ps (_mm256_sub_pd (r, _mm256_cvtepi32_pd (whole)));
        alignas (16) std::int32_t i[4], j[4];
        _mm_store_si128 (reinterpret_cast<__m128i*> (i), whole);
        _mm_store_si128 (reinterpret_cast<__m128i*> (j), following);
        const auto earlier = _mm_set_ps (data[1][i[3]], data[0][i[2]], data[1][i[1]], data[0][i[0]]);
        const auto later = _mm_set_ps (data[1][j[3]], data[0][j[2]], data[1][j[1]], data[0][j[0]]);
        const auto read = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (_mm_set1_ps (1.0f), frac), earlier), _mm_mul_ps (frac, later));

        auto* pair = pairs + 2 * n;
        const auto x = _mm_loadu_ps (pair);
        const auto amount = _mm_set_ps (amounts[n + 1], amounts[n + 1], amounts[n], amounts[n]);
        // At amount 1 and trim 1 the output is 0.52 of the dry sample plus 0.48 of the delayed
        // one.
        const auto wet = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (read, x), amount), _mm_set1_ps (0.48f));
        const auto out = _mm_add_ps (x, _mm_mul_ps (_mm_set_ps (trimRights[n + 1], trimLefts[n + 1], trimRights[n], trimLefts[n]), wet));
        // Where only one frame of the two plays, the other gets its own input back unchanged.
        const auto keep = _mm_castsi128_ps (_mm_set_epi32 (plays1 ? -1 : 0, plays1 ? -1 : 0, plays0 ? -1 : 0, plays0 ? -1 : 0));
        _mm_storeu_ps (pair, _mm_or_ps (_mm_and_ps (keep, out), _mm_andnot_ps (keep, x)));
    }

    return _mm256_movemask_pd (allBeyond) == 15;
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

    // The mix below overwrites pairs, but the fallback and the write to the lines both still need
    // the dry input.
    for (std::size_t n = 0; n < count; ++n)
    {
        inputs[0][n] = pairs[2 * n];
        inputs[1][n] = pairs[2 * n + 1];
    }

    // The size and the delay limit are taken from the first line, so both lines must be equally
    // long. A line not yet filled may take the block route only if the piece does not run past its
    // end.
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

    std::size_t n = 0;

#if ZUNOR_SINE_QUADS
    static const auto quads = processorHasAvx2();

    // The quad kernel reads both lines as filled and at one shared position, and it holds indices
    // in signed 32-bit integers, where even size itself must fit.
    if (quads && fromBefore && lines[0].filled && lines[1].filled && lines[0].position == lines[1].position
        && size < (std::size_t { 1 } << 31))
    {
        fromBefore = chorusFramePairs (p, pairs, amounts, depthsMs, phases, trimLefts, trimRights, count);
        // An odd last frame is left to the loop below; if the kernel found a read too close, that
        // loop does not run at all.
        n = count - count % 2;
    }
#endif

    for (; n < count && fromBefore; ++n)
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
        // A NaN delay has become 1 by now, which is not above a count of 1 or more, so it sends
        // the piece to the fallback.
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
            // Nothing of this piece is in the lines yet, so the read is told to count from n
            // frames past the write position.
            const auto wet = (lines[c].readClampedAhead (n, d[c]) - x) * amount * 0.48f;
            pairs[2 * n + c] = x + trims[c] * wet;
        }
    }

#if defined(__SSE2__)
    fromBefore = fromBefore && _mm_movemask_pd (allBeyond) == 3;
#endif

    if (! fromBefore)
    {
        // The lines have not been written so far, so starting over from the saved inputs leaves no
        // trace of the values already mixed into pairs.
        for (std::size_t f = 0; f < count; ++f)
        {
            auto* pair = pairs + 2 * f;
            pair[0] = processChorus (p, 0, inputs[0][f], amounts[f], depthsMs[f], phases[f], trimLefts[f]);
            pair[1] = processChorus (p, 1, inputs[1][f], amounts[f], depthsMs[f], phases[f], trimRights[f]);
        }

        return;
    }

    // Resting frames are written too, so the lines hold unbroken input when the chorus comes back
    // in. Only dry input goes in, with no feedback, which is what lets the writes wait until after
    // the reads.
    for (std::size_t c = 0; c < 2; ++c)
        lines[c].writeBlock (inputs[c].data(), count);
}
} // namespace

// Pieces go in time order, as later ones read what earlier ones wrote to the lines. A run of 150
// frames is taken as 64, 64 and 22, and a run of 0 does nothing.
void processChorusRun (LayerProcessor& p, float* pairs, const float* amounts, const float* depthsMs, const double* phases,
                       const float* trimLefts, const float* trimRights, int frames) noexcept
{
    for (int first = 0; first < frames; first += chorusPiece)
        chorusPieceRun (p, pairs + 2 * first, amounts + first, depthsMs + first, phases + first, trimLefts + first,
                        trimRights + first, std::min (chorusPiece, frames - first));
}
} // namespace zunor
