#pragma once

#include "engine/output/StageMath.h"
#include "engine/ProcessorFeatures.h"

#include <algorithm>
#include <array>
#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define ZUNOR_STAGE_WIDE 1
 #define ZUNOR_STAGE_AVX2 __attribute__ ((target ("avx2")))
 #include <immintrin.h>
#else
 #define ZUNOR_STAGE_WIDE 0
#endif

// Runs of frames through the finishers' biquad sections. The per-frame form,
// stage::processSectionLanes(), reloads every lane's state for each frame;
// here one section walks a whole run while a few lanes keep their states in
// registers. Where the processor has AVX2 (asked at run time), four lanes
// share each instruction instead of two, with the same operations in the same
// order and no fused multiply-adds. The results are exactly those of
// frame-by-frame calls.
namespace zunor::stage
{
// The longest run a finisher works on at once; longer runs go in pieces.
inline constexpr std::size_t runPieceFrames = 64;

// Frame-major storage for a run: lane `i` of frame `k` at [k][i].
template <std::size_t Lanes>
using LaneRun = std::array<std::array<double, Lanes>, runPieceFrames>;

namespace detail
{
#if defined(__SSE2__)
    struct SectionConstants
    {
        explicit SectionConstants (const BiquadCoefficients& c) noexcept
            : b0 (_mm_set1_pd (c.b0)), b1 (_mm_set1_pd (c.b1)), b2 (_mm_set1_pd (c.b2)),
              a1 (_mm_set1_pd (c.a1)), a2 (_mm_set1_pd (c.a2))
        {
        }

        __m128d b0, b1, b2, a1, a2;
        __m128d magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
        __m128d largest = _mm_set1_pd (std::numeric_limits<double>::max());
        __m128d flush = _mm_set1_pd (flushThreshold);
    };

    // processSectionLanes() on lanes first .. first + 2 * Width - 1, frame by
    // frame. Guarded, with every guard. Unguarded, without the finiteness
    // test: tiny states are still flushed, but the flush lets NaN and
    // infinity through, and once a value of the recursion is not finite every
    // later state is not finite either (0 * inf and inf - inf are NaN, NaN
    // stays NaN). So finite final states mean no guard would have fired and
    // the run is exactly the guarded one; otherwise the state is left
    // untouched and the guarded loop redoes the lanes from `in`.
    template <bool Guarded, std::size_t Width, std::size_t Lanes>
    inline void lanePairs (const SectionConstants& k, BiquadLanes<Lanes>& state, const LaneRun<Lanes>& in,
                           LaneRun<Lanes>& out, std::size_t frames, std::size_t first) noexcept
    {
        __m128d s1[Width];
        __m128d s2[Width];

        for (std::size_t p = 0; p < Width; ++p)
        {
            s1[p] = _mm_loadu_pd (state.s1.data() + first + 2 * p);
            s2[p] = _mm_loadu_pd (state.s2.data() + first + 2 * p);
        }

        for (std::size_t f = 0; f < frames; ++f)
        {
            for (std::size_t p = 0; p < Width; ++p)
            {
                const auto x = _mm_loadu_pd (in[f].data() + first + 2 * p);
                const auto y = _mm_add_pd (_mm_mul_pd (k.b0, x), s1[p]);
                const auto n1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (k.b1, x), _mm_mul_pd (k.a1, y)), s2[p]);
                const auto n2 = _mm_sub_pd (_mm_mul_pd (k.b2, x), _mm_mul_pd (k.a2, y));
                const auto abs1 = _mm_and_pd (n1, k.magnitude);
                const auto abs2 = _mm_and_pd (n2, k.magnitude);

                if constexpr (Guarded)
                {
                    const auto finite = _mm_and_pd (_mm_cmple_pd (_mm_and_pd (y, k.magnitude), k.largest),
                                                    _mm_and_pd (_mm_cmple_pd (abs1, k.largest), _mm_cmple_pd (abs2, k.largest)));

                    _mm_storeu_pd (out[f].data() + first + 2 * p, _mm_and_pd (finite, y));
                    s1[p] = _mm_and_pd (_mm_and_pd (finite, _mm_cmpge_pd (abs1, k.flush)), n1);
                    s2[p] = _mm_and_pd (_mm_and_pd (finite, _mm_cmpge_pd (abs2, k.flush)), n2);
                }
                else
                {
                    _mm_storeu_pd (out[f].data() + first + 2 * p, y);
                    s1[p] = _mm_and_pd (_mm_cmpnlt_pd (abs1, k.flush), n1);
                    s2[p] = _mm_and_pd (_mm_cmpnlt_pd (abs2, k.flush), n2);
                }
            }
        }

        if constexpr (! Guarded)
        {
            auto finite = _mm_castsi128_pd (_mm_set1_epi64x (-1));

            for (std::size_t p = 0; p < Width; ++p)
                finite = _mm_and_pd (finite, _mm_and_pd (_mm_cmple_pd (_mm_and_pd (s1[p], k.magnitude), k.largest),
                                                         _mm_cmple_pd (_mm_and_pd (s2[p], k.magnitude), k.largest)));

            if (_mm_movemask_pd (finite) != 3)
            {
                lanePairs<true, Width> (k, state, in, out, frames, first);
                return;
            }
        }

        for (std::size_t p = 0; p < Width; ++p)
        {
            _mm_storeu_pd (state.s1.data() + first + 2 * p, s1[p]);
            _mm_storeu_pd (state.s2.data() + first + 2 * p, s2[p]);
        }
    }

    // Splits the lane pairs from FirstPair on into groups of at most six, as
    // even as possible: enough independent chains to hide the recursion's
    // latency, few enough that their states stay in registers.
    template <std::size_t Lanes, std::size_t FirstPair>
    inline void laneGroups (const SectionConstants& k, BiquadLanes<Lanes>& state, const LaneRun<Lanes>& in,
                            LaneRun<Lanes>& out, std::size_t frames) noexcept
    {
        constexpr auto remaining = Lanes / 2 - FirstPair;

        if constexpr (remaining > 0)
        {
            constexpr auto groups = (remaining + 5) / 6;
            constexpr auto width = (remaining + groups - 1) / groups;
            lanePairs<false, width> (k, state, in, out, frames, 2 * FirstPair);
            laneGroups<Lanes, FirstPair + width> (k, state, in, out, frames);
        }
    }
#endif

#if ZUNOR_STAGE_WIDE
    struct WideConstants
    {
        ZUNOR_STAGE_AVX2 explicit WideConstants (const BiquadCoefficients& c) noexcept
            : b0 (_mm256_set1_pd (c.b0)), b1 (_mm256_set1_pd (c.b1)), b2 (_mm256_set1_pd (c.b2)),
              a1 (_mm256_set1_pd (c.a1)), a2 (_mm256_set1_pd (c.a2)),
              magnitude (_mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff))),
              largest (_mm256_set1_pd (std::numeric_limits<double>::max())), flush (_mm256_set1_pd (flushThreshold))
        {
        }

        __m256d b0, b1, b2, a1, a2, magnitude, largest, flush;
    };

    // lanePairs() with four lanes to a register: lanes first .. first + 4 *
    // Width - 1, the same guards, the same unguarded shortcut.
    template <bool Guarded, std::size_t Width, std::size_t Lanes>
    ZUNOR_STAGE_AVX2 inline void laneQuads (const WideConstants& k, BiquadLanes<Lanes>& state, const LaneRun<Lanes>& in,
                                            LaneRun<Lanes>& out, std::size_t frames, std::size_t first) noexcept
    {
        __m256d s1[Width];
        __m256d s2[Width];

        for (std::size_t p = 0; p < Width; ++p)
        {
            s1[p] = _mm256_loadu_pd (state.s1.data() + first + 4 * p);
            s2[p] = _mm256_loadu_pd (state.s2.data() + first + 4 * p);
        }

        for (std::size_t f = 0; f < frames; ++f)
        {
            for (std::size_t p = 0; p < Width; ++p)
            {
                const auto x = _mm256_loadu_pd (in[f].data() + first + 4 * p);
                const auto y = _mm256_add_pd (_mm256_mul_pd (k.b0, x), s1[p]);
                const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (k.b1, x), _mm256_mul_pd (k.a1, y)), s2[p]);
                const auto n2 = _mm256_sub_pd (_mm256_mul_pd (k.b2, x), _mm256_mul_pd (k.a2, y));
                const auto abs1 = _mm256_and_pd (n1, k.magnitude);
                const auto abs2 = _mm256_and_pd (n2, k.magnitude);

                if constexpr (Guarded)
                {
                    const auto finite = _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (y, k.magnitude), k.largest, _CMP_LE_OQ),
                                                       _mm256_and_pd (_mm256_cmp_pd (abs1, k.largest, _CMP_LE_OQ),
                                                                      _mm256_cmp_pd (abs2, k.largest, _CMP_LE_OQ)));

                    _mm256_storeu_pd (out[f].data() + first + 4 * p, _mm256_and_pd (finite, y));
                    s1[p] = _mm256_and_pd (_mm256_and_pd (finite, _mm256_cmp_pd (abs1, k.flush, _CMP_GE_OQ)), n1);
                    s2[p] = _mm256_and_pd (_mm256_and_pd (finite, _mm256_cmp_pd (abs2, k.flush, _CMP_GE_OQ)), n2);
                }
                else
                {
                    _mm256_storeu_pd (out[f].data() + first + 4 * p, y);
                    s1[p] = _mm256_and_pd (_mm256_cmp_pd (abs1, k.flush, _CMP_NLT_UQ), n1);
                    s2[p] = _mm256_and_pd (_mm256_cmp_pd (abs2, k.flush, _CMP_NLT_UQ), n2);
                }
            }
        }

        if constexpr (! Guarded)
        {
            auto finite = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));

            for (std::size_t p = 0; p < Width; ++p)
                finite = _mm256_and_pd (finite, _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (s1[p], k.magnitude), k.largest, _CMP_LE_OQ),
                                                               _mm256_cmp_pd (_mm256_and_pd (s2[p], k.magnitude), k.largest, _CMP_LE_OQ)));

            if (_mm256_movemask_pd (finite) != 15)
            {
                laneQuads<true, Width> (k, state, in, out, frames, first);
                return;
            }
        }

        for (std::size_t p = 0; p < Width; ++p)
        {
            _mm256_storeu_pd (state.s1.data() + first + 4 * p, s1[p]);
            _mm256_storeu_pd (state.s2.data() + first + 4 * p, s2[p]);
        }
    }

    // The quads from FirstQuad on, in groups of at most three, as even as
    // possible.
    template <std::size_t Lanes, std::size_t FirstQuad>
    ZUNOR_STAGE_AVX2 inline void quadGroups (const WideConstants& k, BiquadLanes<Lanes>& state, const LaneRun<Lanes>& in,
                                             LaneRun<Lanes>& out, std::size_t frames) noexcept
    {
        constexpr auto remaining = Lanes / 4 - FirstQuad;

        if constexpr (remaining > 0)
        {
            constexpr auto groups = (remaining + 2) / 3;
            constexpr auto width = (remaining + groups - 1) / groups;
            laneQuads<false, width> (k, state, in, out, frames, 4 * FirstQuad);
            quadGroups<Lanes, FirstQuad + width> (k, state, in, out, frames);
        }
    }

    // Every lane: the quads, then a last pair where the lanes do not fill them.
    template <std::size_t Lanes>
    ZUNOR_STAGE_AVX2 inline void sectionRunWide (const BiquadCoefficients& c, BiquadLanes<Lanes>& state,
                                                 const LaneRun<Lanes>& in, LaneRun<Lanes>& out, std::size_t frames) noexcept
    {
        quadGroups<Lanes, 0> (WideConstants (c), state, in, out, frames);

        if constexpr (Lanes % 4 != 0)
            lanePairs<false, 1> (SectionConstants (c), state, in, out, frames, Lanes - 2);
    }
#endif
} // namespace detail

namespace detail
{
    // processSectionChainRun() with AVX-512, for one to four sections, where
    // the processor has it; false (nothing done) otherwise or where a
    // section's guard would fire. Every section walks each frame in turn, so
    // their states all stay in registers.
    bool sectionChainWidest (const BiquadCoefficients* c, BiquadLanes<12>* states, std::size_t sections,
                             const LaneRun<12>& in, LaneRun<12>& out, std::size_t frames) noexcept;
    bool sectionChainWidest (const BiquadCoefficients* c, BiquadLanes<22>* states, std::size_t sections,
                             const LaneRun<22>& in, LaneRun<22>& out, std::size_t frames) noexcept;

    // The same with AVX2 for three to five sections of the master's lanes:
    // four lanes at a time walk every section frame by frame, so the
    // sections' recursions overlap. (Over the stereo stage's twelve lanes the
    // sections one after the other, each with all its lanes, run faster.)
    bool sectionChainWide (const BiquadCoefficients* c, BiquadLanes<22>* states, std::size_t sections,
                           const LaneRun<22>& in, LaneRun<22>& out, std::size_t frames) noexcept;
} // namespace detail

// Works through a finisher's run: while `steady()` holds, pieces of up to
// runPieceFrames frames through `steadyPiece (first, count)`, otherwise one
// frame through `oneFrame (frame)`, asking again before each piece or frame.
template <typename Steady, typename SteadyPiece, typename OneFrame>
inline void processInPieces (std::size_t frameCount, Steady&& steady, SteadyPiece&& steadyPiece, OneFrame&& oneFrame) noexcept
{
    for (std::size_t done = 0; done < frameCount;)
    {
        if (steady())
        {
            const auto piece = std::min (frameCount - done, runPieceFrames);
            steadyPiece (done, piece);
            done += piece;
        }
        else
        {
            oneFrame (done);
            ++done;
        }
    }
}

// processSectionLanes() once per frame for the first `frames` frames (at most
// runPieceFrames) of `in`, each frame's output going to the same frame of
// `out`. The two must not be the same array.
template <std::size_t Lanes>
inline void processSectionRun (const BiquadCoefficients& c, BiquadLanes<Lanes>& state, const LaneRun<Lanes>& in,
                               LaneRun<Lanes>& out, std::size_t frames) noexcept
{
    frames = std::min (frames, runPieceFrames);
#if defined(__SSE2__)
    static_assert (Lanes % 2 == 0, "lanes run in pairs");

 #if ZUNOR_STAGE_WIDE
    if (processorHasAvx2())
    {
        detail::sectionRunWide (c, state, in, out, frames);
        return;
    }
 #endif

    detail::laneGroups<Lanes, 0> (detail::SectionConstants (c), state, in, out, frames);
#else
    for (std::size_t f = 0; f < frames; ++f)
    {
        out[f] = in[f];
        processSectionLanes (c, state, out[f]);
    }
#endif
}
// processSectionRun() through `sections` sections in turn (their
// coefficients and states side by side): the first reads `in`, each next one
// what the one before gave, and the last writes `out`. `scratch` holds what
// lies between; none of the three may be the same array. The results are
// exactly those of the sections' frame-by-frame calls.
template <std::size_t Lanes>
inline void processSectionChainRun (const BiquadCoefficients* c, BiquadLanes<Lanes>* states, std::size_t sections,
                                    const LaneRun<Lanes>& in, LaneRun<Lanes>& out, LaneRun<Lanes>& scratch,
                                    std::size_t frames) noexcept
{
    frames = std::min (frames, runPieceFrames);

    if (sections == 0)
    {
        std::copy_n (in.begin(), frames, out.begin());
        return;
    }

    if constexpr (Lanes == 12 || Lanes == 22)
        if (detail::sectionChainWidest (c, states, sections, in, out, frames))
            return;

    if constexpr (Lanes == 22)
        if (detail::sectionChainWide (c, states, sections, in, out, frames))
            return;

    // Each section from one run to the other and back, ending in `out`.
    const auto* from = &in;

    for (std::size_t s = 0; s < sections; ++s)
    {
        auto* to = (sections - 1 - s) % 2 == 0 ? &out : &scratch;
        processSectionRun (c[s], states[s], *from, *to, frames);
        from = to;
    }
}
} // namespace zunor::stage
