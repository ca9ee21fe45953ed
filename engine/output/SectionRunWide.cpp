#include "engine/output/SectionRun.h"

#if ZUNOR_STAGE_WIDE
// The compiler's own AVX-512 headers start vectors as undefined from themselves.
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wuninitialized"
 #include <immintrin.h>
 #pragma GCC diagnostic pop
#endif

#include "engine/NoFusedMultiplyAdd.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zunor::stage::detail
{
#if ZUNOR_STAGE_WIDE
namespace
{
#define ZUNOR_STAGE_AVX512 __attribute__ ((target ("avx512f")))

    // Eight lanes to a register; the last register takes the lanes left over
    // under a mask, so nothing past a frame's lanes is read or written.
    template <std::size_t Lanes>
    struct Octets
    {
        static constexpr std::size_t count = (Lanes + 7) / 8;
        static constexpr unsigned lastMask = Lanes % 8 == 0 ? 0xffu : (1u << (Lanes % 8)) - 1u;

        static constexpr __mmask8 mask (std::size_t v) noexcept
        {
            return static_cast<__mmask8> (v + 1 == count ? lastMask : 0xffu);
        }
    };

    ZUNOR_STAGE_AVX512 inline __m512d absOf (__m512d x) noexcept
    {
        return _mm512_castsi512_pd (_mm512_and_epi64 (_mm512_castpd_si512 (x), _mm512_set1_epi64 (0x7fffffffffffffff)));
    }

    // Every section of the chain over every lane, frame by frame, each
    // section taking the frame its predecessor just gave: the operations of
    // lanePairs() without the finiteness guard, so the same argument holds:
    // finite final states in every section mean no guard would have fired
    // anywhere (a section fed a non-finite value by its predecessor turns
    // non-finite itself). Returns false, leaving the states and `out` to be
    // redone, where a guard would have fired.
    template <std::size_t Lanes, std::size_t Sections>
    ZUNOR_STAGE_AVX512 bool chainUnguarded (const BiquadCoefficients* c, BiquadLanes<Lanes>* states,
                                            const LaneRun<Lanes>& in, LaneRun<Lanes>& out, std::size_t frames) noexcept
    {
        using O = Octets<Lanes>;
        constexpr auto vectors = O::count;
        const auto flush = _mm512_set1_pd (flushThreshold);
        const auto largest = _mm512_set1_pd (std::numeric_limits<double>::max());

        __m512d b0[Sections], b1[Sections], b2[Sections], a1[Sections], a2[Sections];
        __m512d s1[Sections][vectors];
        __m512d s2[Sections][vectors];

        for (std::size_t s = 0; s < Sections; ++s)
        {
            b0[s] = _mm512_set1_pd (c[s].b0);
            b1[s] = _mm512_set1_pd (c[s].b1);
            b2[s] = _mm512_set1_pd (c[s].b2);
            a1[s] = _mm512_set1_pd (c[s].a1);
            a2[s] = _mm512_set1_pd (c[s].a2);

            for (std::size_t v = 0; v < vectors; ++v)
            {
                s1[s][v] = _mm512_maskz_loadu_pd (O::mask (v), states[s].s1.data() + 8 * v);
                s2[s][v] = _mm512_maskz_loadu_pd (O::mask (v), states[s].s2.data() + 8 * v);
            }
        }

        for (std::size_t f = 0; f < frames; ++f)
        {
            __m512d x[vectors];

            for (std::size_t v = 0; v < vectors; ++v)
                x[v] = _mm512_maskz_loadu_pd (O::mask (v), in[f].data() + 8 * v);

            for (std::size_t s = 0; s < Sections; ++s)
            {
                for (std::size_t v = 0; v < vectors; ++v)
                {
                    const auto y = _mm512_add_pd (_mm512_mul_pd (b0[s], x[v]), s1[s][v]);
                    const auto n1 = _mm512_add_pd (_mm512_sub_pd (_mm512_mul_pd (b1[s], x[v]), _mm512_mul_pd (a1[s], y)), s2[s][v]);
                    const auto n2 = _mm512_sub_pd (_mm512_mul_pd (b2[s], x[v]), _mm512_mul_pd (a2[s], y));
                    s1[s][v] = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (absOf (n1), flush, _CMP_NLT_UQ), n1);
                    s2[s][v] = _mm512_maskz_mov_pd (_mm512_cmp_pd_mask (absOf (n2), flush, _CMP_NLT_UQ), n2);
                    x[v] = y;
                }
            }

            for (std::size_t v = 0; v < vectors; ++v)
                _mm512_mask_storeu_pd (out[f].data() + 8 * v, O::mask (v), x[v]);
        }

        auto finite = static_cast<__mmask8> (0xff);

        for (std::size_t s = 0; s < Sections; ++s)
            for (std::size_t v = 0; v < vectors; ++v)
                finite = static_cast<__mmask8> (finite & _mm512_cmp_pd_mask (absOf (s1[s][v]), largest, _CMP_LE_OQ)
                                                & _mm512_cmp_pd_mask (absOf (s2[s][v]), largest, _CMP_LE_OQ));

        // The masked-off lanes hold zeros, which count as finite.
        if (finite != 0xff)
            return false;

        for (std::size_t s = 0; s < Sections; ++s)
        {
            for (std::size_t v = 0; v < vectors; ++v)
            {
                _mm512_mask_storeu_pd (states[s].s1.data() + 8 * v, O::mask (v), s1[s][v]);
                _mm512_mask_storeu_pd (states[s].s2.data() + 8 * v, O::mask (v), s2[s][v]);
            }
        }

        return true;
    }

    template <std::size_t Lanes>
    bool chainWidest (const BiquadCoefficients* c, BiquadLanes<Lanes>* states, std::size_t sections,
                      const LaneRun<Lanes>& in, LaneRun<Lanes>& out, std::size_t frames) noexcept
    {
        if (! processorHasAvx512f())
            return false;

        switch (sections)
        {
            case 1: return chainUnguarded<Lanes, 1> (c, states, in, out, frames);
            case 2: return chainUnguarded<Lanes, 2> (c, states, in, out, frames);
            case 3: return chainUnguarded<Lanes, 3> (c, states, in, out, frames);
            case 4: return chainUnguarded<Lanes, 4> (c, states, in, out, frames);
            default: return false;
        }
    }

    // chainUnguarded() with four lanes to a register: a group of `Width`
    // vectors from lane `first` on walks every section frame by frame, so
    // the sections' recursions overlap instead of waiting on one another. A
    // vector holding only two lanes takes them in its lower half and zeros
    // above. The states are read from `from` and written to `to`; false where
    // a state of the group ended not finite.
    template <std::size_t Sections, std::size_t Width, std::size_t Lanes>
    ZUNOR_STAGE_AVX2 bool chainQuadsUnguarded (const WideConstants* k, const BiquadLanes<Lanes>* from, BiquadLanes<Lanes>* to,
                                               const LaneRun<Lanes>& in, LaneRun<Lanes>& out, std::size_t frames,
                                               std::size_t first) noexcept
    {
        static_assert (Lanes % 2 == 0, "lanes run in pairs");
        constexpr auto quads = Lanes / 4;

        const auto load = [first] (const double* lanes, std::size_t v) ZUNOR_STAGE_AVX2
        {
            if (first / 4 + v < quads)
                return _mm256_loadu_pd (lanes + first + 4 * v);

            return _mm256_insertf128_pd (_mm256_setzero_pd(), _mm_loadu_pd (lanes + first + 4 * v), 0);
        };

        const auto store = [first] (double* lanes, std::size_t v, __m256d x) ZUNOR_STAGE_AVX2
        {
            if (first / 4 + v < quads)
                _mm256_storeu_pd (lanes + first + 4 * v, x);
            else
                _mm_storeu_pd (lanes + first + 4 * v, _mm256_castpd256_pd128 (x));
        };

        __m256d s1[Sections][Width];
        __m256d s2[Sections][Width];

        for (std::size_t s = 0; s < Sections; ++s)
        {
            for (std::size_t v = 0; v < Width; ++v)
            {
                s1[s][v] = load (from[s].s1.data(), v);
                s2[s][v] = load (from[s].s2.data(), v);
            }
        }

        for (std::size_t f = 0; f < frames; ++f)
        {
            __m256d x[Width];

            for (std::size_t v = 0; v < Width; ++v)
                x[v] = load (in[f].data(), v);

            for (std::size_t s = 0; s < Sections; ++s)
            {
                for (std::size_t v = 0; v < Width; ++v)
                {
                    const auto y = _mm256_add_pd (_mm256_mul_pd (k[s].b0, x[v]), s1[s][v]);
                    const auto n1 = _mm256_add_pd (_mm256_sub_pd (_mm256_mul_pd (k[s].b1, x[v]), _mm256_mul_pd (k[s].a1, y)), s2[s][v]);
                    const auto n2 = _mm256_sub_pd (_mm256_mul_pd (k[s].b2, x[v]), _mm256_mul_pd (k[s].a2, y));
                    s1[s][v] = _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (n1, k[s].magnitude), k[s].flush, _CMP_NLT_UQ), n1);
                    s2[s][v] = _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (n2, k[s].magnitude), k[s].flush, _CMP_NLT_UQ), n2);
                    x[v] = y;
                }
            }

            for (std::size_t v = 0; v < Width; ++v)
                store (out[f].data(), v, x[v]);
        }

        auto finite = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));

        for (std::size_t s = 0; s < Sections; ++s)
            for (std::size_t v = 0; v < Width; ++v)
                finite = _mm256_and_pd (finite, _mm256_and_pd (_mm256_cmp_pd (_mm256_and_pd (s1[s][v], k[s].magnitude), k[s].largest, _CMP_LE_OQ),
                                                               _mm256_cmp_pd (_mm256_and_pd (s2[s][v], k[s].magnitude), k[s].largest, _CMP_LE_OQ)));

        // The zeros above a half-filled vector count as finite.
        if (_mm256_movemask_pd (finite) != 15)
            return false;

        for (std::size_t s = 0; s < Sections; ++s)
        {
            for (std::size_t v = 0; v < Width; ++v)
            {
                store (to[s].s1.data(), v, s1[s][v]);
                store (to[s].s2.data(), v, s2[s][v]);
            }
        }

        return true;
    }

    // True when lanes first .. first + 3 (or the two left) are zero through
    // the run and in every section's states. Every product of such a lane is
    // then a signed zero and every sum +0, so each output and each flushed
    // state is +0: the lanes can be written as such without running them.
    template <std::size_t Sections, std::size_t Lanes>
    ZUNOR_STAGE_AVX2 bool lanesAtRest (const BiquadLanes<Lanes>* states, const LaneRun<Lanes>& in, std::size_t frames,
                                       std::size_t first) noexcept
    {
        const auto width = std::min<std::size_t> (4, Lanes - first);
        const auto zero = [width] (const double* lanes)
        {
            for (std::size_t i = 0; i < width; ++i)
                if (lanes[i] != 0.0)
                    return false;

            return true;
        };

        for (std::size_t s = 0; s < Sections; ++s)
            if (! zero (states[s].s1.data() + first) || ! zero (states[s].s2.data() + first))
                return false;

        for (std::size_t f = 0; f < frames; ++f)
            if (! zero (in[f].data() + first))
                return false;

        return true;
    }

    template <std::size_t Sections, std::size_t Lanes>
    void writeRest (BiquadLanes<Lanes>* states, LaneRun<Lanes>& out, std::size_t frames, std::size_t first) noexcept
    {
        const auto width = static_cast<std::ptrdiff_t> (std::min<std::size_t> (4, Lanes - first));

        for (std::size_t s = 0; s < Sections; ++s)
        {
            std::fill_n (states[s].s1.begin() + static_cast<std::ptrdiff_t> (first), width, 0.0);
            std::fill_n (states[s].s2.begin() + static_cast<std::ptrdiff_t> (first), width, 0.0);
        }

        for (std::size_t f = 0; f < frames; ++f)
            std::fill_n (out[f].begin() + static_cast<std::ptrdiff_t> (first), width, 0.0);
    }

    // Every lane through every section, a group of vectors at a time; the
    // states change only once every group has ended finite.
    template <std::size_t Sections, std::size_t Lanes>
    ZUNOR_STAGE_AVX2 bool chainWideUnguarded (const BiquadCoefficients* c, BiquadLanes<Lanes>* states,
                                              const LaneRun<Lanes>& in, LaneRun<Lanes>& out, std::size_t frames) noexcept
    {
        constexpr auto vectors = (Lanes + 3) / 4;
        constexpr std::size_t width = 1;
        const auto k = [c]<std::size_t... S> (std::index_sequence<S...>)
        {
            return std::array<WideConstants, Sections> { WideConstants (c[S])... };
        }(std::make_index_sequence<Sections> {});
        std::array<BiquadLanes<Lanes>, Sections> next;

        for (std::size_t v = 0; v < vectors; v += width)
        {
            // A silent slot (a layer that is off, a return not in use) sits at rest.
            if (lanesAtRest<Sections> (states, in, frames, 4 * v))
                writeRest<Sections> (next.data(), out, frames, 4 * v);
            else if (! chainQuadsUnguarded<Sections, width> (k.data(), states, next.data(), in, out, frames, 4 * v))
                return false;
        }

        std::copy_n (next.begin(), Sections, states);
        return true;
    }

    template <std::size_t Lanes>
    bool chainWide (const BiquadCoefficients* c, BiquadLanes<Lanes>* states, std::size_t sections,
                    const LaneRun<Lanes>& in, LaneRun<Lanes>& out, std::size_t frames) noexcept
    {
        if (! processorHasAvx2())
            return false;

        switch (sections)
        {
            case 3: return chainWideUnguarded<3> (c, states, in, out, frames);
            case 4: return chainWideUnguarded<4> (c, states, in, out, frames);
            case 5: return chainWideUnguarded<5> (c, states, in, out, frames);
            default: return false;
        }
    }
} // namespace

bool sectionChainWidest (const BiquadCoefficients* c, BiquadLanes<12>* states, std::size_t sections, const LaneRun<12>& in,
                         LaneRun<12>& out, std::size_t frames) noexcept
{
    return chainWidest (c, states, sections, in, out, frames);
}

bool sectionChainWidest (const BiquadCoefficients* c, BiquadLanes<22>* states, std::size_t sections, const LaneRun<22>& in,
                         LaneRun<22>& out, std::size_t frames) noexcept
{
    return chainWidest (c, states, sections, in, out, frames);
}

bool sectionChainWide (const BiquadCoefficients* c, BiquadLanes<22>* states, std::size_t sections, const LaneRun<22>& in,
                       LaneRun<22>& out, std::size_t frames) noexcept
{
    return chainWide (c, states, sections, in, out, frames);
}
#else
bool sectionChainWidest (const BiquadCoefficients*, BiquadLanes<12>*, std::size_t, const LaneRun<12>&, LaneRun<12>&,
                         std::size_t) noexcept
{
    return false;
}

bool sectionChainWidest (const BiquadCoefficients*, BiquadLanes<22>*, std::size_t, const LaneRun<22>&, LaneRun<22>&,
                         std::size_t) noexcept
{
    return false;
}

bool sectionChainWide (const BiquadCoefficients*, BiquadLanes<22>*, std::size_t, const LaneRun<22>&, LaneRun<22>&,
                       std::size_t) noexcept
{
    return false;
}
#endif
} // namespace zunor::stage::detail
