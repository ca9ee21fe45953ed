/*
 * Works out 64-tap dot products of interpolated filter coefficients with two channels of samples,
 * for a single read or a run of them. The public calls pick a vector form once, by what the
 * processor runs, and hand over to a narrow, AVX2 or AVX-512 routine. Runs reach these routines
 * through two small list types with the same accessors, so one template serves both layouts of
 * reads. Each routine fills sixteen partial sums per channel and then adds them in one fixed
 * order. A change to the order or rounding in one form has to be made in the others too, or their
 * results part.
 */
#include "engine/generators/SincKernels.h"

#include "engine/ProcessorFeatures.h"

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUNOR_SINC_WIDE 1
// These attributes let single functions use instructions the rest of the program is not built for.
// Such a function may run only after `runs` has accepted its form; on a processor without the
// instructions it would stop the program.
#define ZUNOR_SINC_AVX2 __attribute__ ((target ("avx2")))
#define ZUNOR_SINC_AVX512 __attribute__ ((target ("avx512f")))
// The compiler's own AVX-512 headers start vectors as undefined from themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#define ZUNOR_SINC_WIDE 0
#endif

#include "engine/NoFusedMultiplyAdd.h"

namespace zunor
{
namespace
{
// The loops take sixteen taps a step, so this has to stay a multiple of 16. OffsetList also relies
// on it to find a row's steps right after its taps.
constexpr int taps = 64;

// A variant fraction of 0 adds (upper - lower) x 0, a zero, to each
// coefficient: leaving the upper rows out changes no product but the sign
// of a zero one, and a partial sum that starts at +0 never turns -0.
#if defined(__SSE2__)
template <bool betweenVariants>
void sincDotNarrow (const SincRows& rows, const float* left, const float* right, float& sumLeft, float& sumRight) noexcept
{
    const auto phase = _mm_set1_ps (rows.phaseFraction);
    const auto variant = _mm_set1_ps (rows.variantFraction);

    // The coefficients of four taps from `tap` on.
    const auto coefficients = [&rows, phase, variant] (int tap)
    {
        const auto lower = _mm_add_ps (_mm_loadu_ps (rows.a + tap), _mm_mul_ps (_mm_loadu_ps (rows.aStep + tap), phase));

        // Returning here leaves b and bStep unread, as SincRows promises for a variant fraction of
        // 0.
        if constexpr (! betweenVariants)
            return lower;

        const auto upper = _mm_add_ps (_mm_loadu_ps (rows.b + tap), _mm_mul_ps (_mm_loadu_ps (rows.bStep + tap), phase));
        // With a = 0.5, aStep = 0.02 and a phase fraction of 0.25, lower is 0.505. With b = 0.3
        // and bStep = 0.04, upper is 0.31, and a variant fraction of 0.5 gives 0.505 + (0.31 -
        // 0.505) x 0.5 = 0.4075.
        return _mm_add_ps (lower, _mm_mul_ps (_mm_sub_ps (upper, lower), variant));
    };

    // Unaligned loads, since a window may start at any sample of a level.
    const auto add = [] (__m128 sum, __m128 c, const float* x) { return _mm_add_ps (sum, _mm_mul_ps (c, _mm_loadu_ps (x))); };

    // Sums 0..3, 4..7, 8..11 and 12..15 of each channel.
    auto l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps(), l2 = _mm_setzero_ps(), l3 = _mm_setzero_ps();
    auto r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps(), r2 = _mm_setzero_ps(), r3 = _mm_setzero_ps();

    // Tap 21, for example, is handled in the second step by c1, whose lanes are taps 20 to 23. It
    // lands in lane 1 of l1, which is partial sum 5, and 21 mod 16 is 5.
    for (int tap = 0; tap < taps; tap += 16)
    {
        const auto c0 = coefficients (tap);
        const auto c1 = coefficients (tap + 4);
        const auto c2 = coefficients (tap + 8);
        const auto c3 = coefficients (tap + 12);
        l0 = add (l0, c0, left + tap);
        l1 = add (l1, c1, left + tap + 4);
        l2 = add (l2, c2, left + tap + 8);
        l3 = add (l3, c3, left + tap + 12);
        r0 = add (r0, c0, right + tap);
        r1 = add (r1, c1, right + tap + 4);
        r2 = add (r2, c2, right + tap + 8);
        r3 = add (r3, c3, right + tap + 12);
    }

    // (t0 + t1) + (t2 + t3) in lane 0 of each half, then the halves added.
    const auto total = [] (__m128 low, __m128 high)
    {
        // The shuffle swaps the neighbours of each pair, so lane 0 becomes t0 + t1 and lane 2
        // becomes t2 + t3. The movehl below then brings lane 2 down to lane 0.
        const auto pairsLow = _mm_add_ps (low, _mm_shuffle_ps (low, low, _MM_SHUFFLE (2, 3, 0, 1)));
        const auto pairsHigh = _mm_add_ps (high, _mm_shuffle_ps (high, high, _MM_SHUFFLE (2, 3, 0, 1)));
        const auto quadLow = _mm_add_ss (pairsLow, _mm_movehl_ps (pairsLow, pairsLow));
        const auto quadHigh = _mm_add_ss (pairsHigh, _mm_movehl_ps (pairsHigh, pairsHigh));
        return _mm_cvtss_f32 (_mm_add_ss (quadLow, quadHigh));
    };

    // l0 + l2 adds sums 0..3 to sums 8..11 and gives t0..t3; l1 + l3 gives t4..t7. Pairing l0 with
    // l1 instead would add in another order and could change the last bits.
    sumLeft = total (_mm_add_ps (l0, l2), _mm_add_ps (l1, l3));
    sumRight = total (_mm_add_ps (r0, r2), _mm_add_ps (r1, r3));
}
#else
// The same arithmetic one tap at a time, for builds without SSE2. It spells out the order that the
// vector forms have to match.
template <bool betweenVariants>
void sincDotNarrow (const SincRows& rows, const float* left, const float* right, float& sumLeft, float& sumRight) noexcept
{
    std::array<float, 16> l {}, r {};

    for (std::size_t tap = 0; tap < taps; ++tap)
    {
        auto c = rows.a[tap] + rows.aStep[tap] * rows.phaseFraction;

        if constexpr (betweenVariants)
        {
            const auto upper = rows.b[tap] + rows.bStep[tap] * rows.phaseFraction;
            c = c + (upper - c) * rows.variantFraction;
        }

        // Each sum collects four products: sum 5 takes taps 5, 21, 37 and 53, in that order.
        l[tap % 16] += c * left[tap];
        r[tap % 16] += c * right[tap];
    }

    const auto total = [] (const std::array<float, 16>& s)
    {
        std::array<float, 8> t {};

        for (std::size_t j = 0; j < t.size(); ++j)
            t[j] = s[j] + s[j + 8];

        // The brackets are part of the result: float addition rounds at each step, so another
        // grouping may give other bits.
        return ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7]));
    };

    sumLeft = total (l);
    sumRight = total (r);
}
#endif

// The reads of a run as the run forms take them: read k's rows and windows.
struct ReadList
{
    const SincRead* reads;

    SincRows rows (std::size_t k) const noexcept { return reads[k].rows; }
    const float* left (std::size_t k) const noexcept { return reads[k].left; }
    const float* right (std::size_t k) const noexcept { return reads[k].right; }
};

// The accessors of ReadList over arrays of offsets. It keeps a reference, so the SincOffsetReads
// has to outlive it.
struct OffsetList
{
    const SincOffsetReads& reads;

    SincRows rows (std::size_t k) const noexcept
    {
        const auto* a = reads.table + reads.rows[k];
        // Worked out even when the variant fraction is 0; the dot products then leave it unread.
        const auto* b = a + reads.variantStride;
        return { a, a + taps, b, b + taps, reads.phaseFractions[k], reads.variantFractions[k] };
    }

    const float* left (std::size_t k) const noexcept { return reads.left + reads.firsts[k]; }
    const float* right (std::size_t k) const noexcept { return reads.right + reads.firsts[k]; }
};

template <typename Reads>
void sincDotNarrowRun (const Reads& reads, std::size_t count, float* left, float* right) noexcept
{
    for (std::size_t k = 0; k < count; ++k)
    {
        const auto rows = reads.rows (k);

        // Decided for each read, as the reads of a run may differ in this. A read between variants
        // needs twice the coefficient rows.
        if (rows.variantFraction != 0.0f)
            sincDotNarrow<true> (rows, reads.left (k), reads.right (k), left[k], right[k]);
        else
            sincDotNarrow<false> (rows, reads.left (k), reads.right (k), left[k], right[k]);
    }
}

#if ZUNOR_SINC_WIDE
// Sums t0..t7 (sum j plus sum j + 8) of each channel of one read.
template <bool betweenVariants>
ZUNOR_SINC_AVX2 inline void sincSumsWide (const SincRows& rows, const float* left, const float* right, __m256& sumsLeft,
                                          __m256& sumsRight) noexcept
{
    const auto phase = _mm256_set1_ps (rows.phaseFraction);
    const auto variant = _mm256_set1_ps (rows.variantFraction);

    // A lambda is a function of its own, so it carries the target attribute itself for the AVX
    // intrinsics to be usable inside it.
    const auto coefficients = [&rows, phase, variant] (int tap) ZUNOR_SINC_AVX2
    {
        const auto lower = _mm256_add_ps (_mm256_loadu_ps (rows.a + tap), _mm256_mul_ps (_mm256_loadu_ps (rows.aStep + tap), phase));

        if constexpr (! betweenVariants)
            return lower;

        const auto upper = _mm256_add_ps (_mm256_loadu_ps (rows.b + tap), _mm256_mul_ps (_mm256_loadu_ps (rows.bStep + tap), phase));
        return _mm256_add_ps (lower, _mm256_mul_ps (_mm256_sub_ps (upper, lower), variant));
    };

    // The sums start at the first products; the totals' closing + 0 gives
    // what sums started at +0 give (see totalsWide).
    const auto c0 = coefficients (0);
    // c0 covers taps 0..7 and c1 taps 8..15, so l0 holds partial sums 0..7 and l1 sums 8..15.
    const auto c1 = coefficients (8);
    auto l0 = _mm256_mul_ps (c0, _mm256_loadu_ps (left));
    auto r0 = _mm256_mul_ps (c0, _mm256_loadu_ps (right));
    auto l1 = _mm256_mul_ps (c1, _mm256_loadu_ps (left + 8));
    auto r1 = _mm256_mul_ps (c1, _mm256_loadu_ps (right + 8));

    // Starts at 16 because the products of the first sixteen taps already opened the sums.
    for (int tap = 16; tap < taps; tap += 16)
    {
        const auto d0 = coefficients (tap);
        const auto d1 = coefficients (tap + 8);
        l0 = _mm256_add_ps (l0, _mm256_mul_ps (d0, _mm256_loadu_ps (left + tap)));
        r0 = _mm256_add_ps (r0, _mm256_mul_ps (d0, _mm256_loadu_ps (right + tap)));
        l1 = _mm256_add_ps (l1, _mm256_mul_ps (d1, _mm256_loadu_ps (left + tap + 8)));
        r1 = _mm256_add_ps (r1, _mm256_mul_ps (d1, _mm256_loadu_ps (right + tap + 8)));
    }

    // Lane j of l0 is sum j and lane j of l1 is sum j + 8, so one addition gives t0..t7.
    sumsLeft = _mm256_add_ps (l0, l1);
    sumsRight = _mm256_add_ps (r0, r1);
}

// ((t0 + t1) + (t2 + t3)) + ((t4 + t5) + (t6 + t7)) of each of eight sets
// of sums, in their order, + 0. The wide forms start their partial sums at
// the first products, not at +0 plus them: that differs only where every
// product so far is -0, which leaves a -0 where +0 would stand, and such
// zeros stay in step through the adding up until the closing + 0 turns the
// total's -0 to +0 (a total from sums started at +0 is never -0). So the
// totals are the plain formula's, bit for bit.
ZUNOR_SINC_AVX2 inline __m256 totalsWide (__m256 s0, __m256 s1, __m256 s2, __m256 s3, __m256 s4, __m256 s5, __m256 s6,
                                          __m256 s7) noexcept
{
    // hadd works within each 128-bit half. After two rounds the low half of q0 holds (t0 + t1) +
    // (t2 + t3) for s0 to s3, and its high half holds (t4 + t5) + (t6 + t7) for the same four; q1
    // does so for s4 to s7.
    const auto q0 = _mm256_hadd_ps (_mm256_hadd_ps (s0, s1), _mm256_hadd_ps (s2, s3));
    const auto q1 = _mm256_hadd_ps (_mm256_hadd_ps (s4, s5), _mm256_hadd_ps (s6, s7));
    // Selector 0x20 joins the two low halves and 0x31 the two high ones, so the addition completes
    // each total and leaves them in the order s0..s7.
    const auto totals = _mm256_add_ps (_mm256_permute2f128_ps (q0, q1, 0x20), _mm256_permute2f128_ps (q0, q1, 0x31));
    return _mm256_add_ps (totals, _mm256_setzero_ps());
}

ZUNOR_SINC_AVX2 inline void totalWide (__m256 sumsLeft, __m256 sumsRight, float& sumLeft, float& sumRight) noexcept
{
    // The adding up of totalsWide for just two sets of sums: lane 0 ends as the left total and
    // lane 1 as the right. The closing + 0 is needed here for the same reason.
    const auto q = _mm256_hadd_ps (_mm256_hadd_ps (sumsLeft, sumsRight), _mm256_setzero_ps());
    const auto totals = _mm_add_ps (_mm_add_ps (_mm256_castps256_ps128 (q), _mm256_extractf128_ps (q, 1)), _mm_setzero_ps());
    sumLeft = _mm_cvtss_f32 (totals);
    sumRight = _mm_cvtss_f32 (_mm_shuffle_ps (totals, totals, _MM_SHUFFLE (1, 1, 1, 1)));
}

template <bool betweenVariants>
ZUNOR_SINC_AVX2 void sincDotWide (const SincRows& rows, const float* left, const float* right, float& sumLeft,
                                  float& sumRight) noexcept
{
    __m256 sumsLeft, sumsRight;
    sincSumsWide<betweenVariants> (rows, left, right, sumsLeft, sumsRight);
    totalWide (sumsLeft, sumsRight, sumLeft, sumRight);
}

// Four reads at a time share the adding up of their sums.
template <typename Reads>
ZUNOR_SINC_AVX2 void sincDotWideRun (const Reads& reads, std::size_t count, float* left, float* right) noexcept
{
    const auto sums = [&reads] (std::size_t k, __m256& l, __m256& r) ZUNOR_SINC_AVX2
    {
        const auto rows = reads.rows (k);

        if (rows.variantFraction != 0.0f)
            sincSumsWide<true> (rows, reads.left (k), reads.right (k), l, r);
        else
            sincSumsWide<false> (rows, reads.left (k), reads.right (k), l, r);
    };

    std::size_t k = 0;

    // Written as k + 4 <= count because count - 4 would wrap round for fewer than four reads. With
    // a count of 10, reads 0 to 7 go in two fours and 8 and 9 go singly below.
    for (; k + 4 <= count; k += 4)
    {
        __m256 l0, r0, l1, r1, l2, r2, l3, r3;
        sums (k, l0, r0);
        sums (k + 1, l1, r1);
        sums (k + 2, l2, r2);
        sums (k + 3, l3, r3);
        // Totals in the order l0 r0 l1 r1 l2 r2 l3 r3.
        alignas (32) std::array<float, 8> totals;
        // This store needs an address on a 32-byte boundary, hence the alignas on the array.
        _mm256_store_ps (totals.data(), totalsWide (l0, r0, l1, r1, l2, r2, l3, r3));

        for (std::size_t j = 0; j < 4; ++j)
        {
            left[k + j] = totals[2 * j];
            right[k + j] = totals[2 * j + 1];
        }
    }

    // The leftover reads go through totalWide, which adds in the same order, so a read's result
    // does not depend on its place in the run.
    for (; k < count; ++k)
    {
        __m256 l, r;
        sums (k, l, r);
        totalWide (l, r, left[k], right[k]);
    }
}

ZUNOR_SINC_AVX512 inline __m256 halvesAdded (__m512 x) noexcept
{
    // The shuffle moves the upper eight lanes down, so lane j is added to lane j + 8. It needs
    // AVX-512F only; extracting eight floats in one instruction would need AVX-512DQ, which the
    // target attribute does not enable.
    return _mm256_add_ps (_mm512_castps512_ps256 (x), _mm512_castps512_ps256 (_mm512_shuffle_f32x4 (x, x, _MM_SHUFFLE (3, 2, 3, 2))));
}

// Sixteen taps a step: lane j of a sum is partial sum j itself, and its two
// halves added are t0..t7.
template <bool betweenVariants>
ZUNOR_SINC_AVX512 inline void sincSumsWidest (const SincRows& rows, const float* left, const float* right, __m256& sumsLeft,
                                              __m256& sumsRight) noexcept
{
    const auto phase = _mm512_set1_ps (rows.phaseFraction);
    const auto variant = _mm512_set1_ps (rows.variantFraction);

    const auto coefficients = [&] (int tap) ZUNOR_SINC_AVX512
    {
        // Product and sum must stay two operations. AVX-512F also has fused multiply-add, which
        // rounds once instead of twice and would give other bits than the SSE2 form.
        auto c = _mm512_add_ps (_mm512_loadu_ps (rows.a + tap), _mm512_mul_ps (_mm512_loadu_ps (rows.aStep + tap), phase));

        if constexpr (betweenVariants)
        {
            const auto upper = _mm512_add_ps (_mm512_loadu_ps (rows.b + tap), _mm512_mul_ps (_mm512_loadu_ps (rows.bStep + tap), phase));
            c = _mm512_add_ps (c, _mm512_mul_ps (_mm512_sub_ps (upper, c), variant));
        }

        return c;
    };

    // Started at the first products, as in the AVX2 form.
    const auto first = coefficients (0);
    auto l = _mm512_mul_ps (first, _mm512_loadu_ps (left));
    auto r = _mm512_mul_ps (first, _mm512_loadu_ps (right));

    // Three more steps after the opening one cover the 64 taps.
    for (int tap = 16; tap < taps; tap += 16)
    {
        const auto c = coefficients (tap);
        l = _mm512_add_ps (l, _mm512_mul_ps (c, _mm512_loadu_ps (left + tap)));
        r = _mm512_add_ps (r, _mm512_mul_ps (c, _mm512_loadu_ps (right + tap)));
    }

    sumsLeft = halvesAdded (l);
    sumsRight = halvesAdded (r);
}

template <bool betweenVariants>
ZUNOR_SINC_AVX512 void sincDotWidest (const SincRows& rows, const float* left, const float* right, float& sumLeft,
                                      float& sumRight) noexcept
{
    __m256 sumsLeft, sumsRight;
    sincSumsWidest<betweenVariants> (rows, left, right, sumsLeft, sumsRight);
    // Once the halves are added the sums are 256 bits wide, so the AVX2 totals serve here too; the
    // avx512f target includes AVX2.
    totalWide (sumsLeft, sumsRight, sumLeft, sumRight);
}

template <typename Reads>
ZUNOR_SINC_AVX512 void sincDotWidestRun (const Reads& reads, std::size_t count, float* left, float* right) noexcept
{
    // Same scheme as the AVX2 run, with the wider sums: fours first, then the rest singly.
    const auto sums = [&reads] (std::size_t k, __m256& l, __m256& r) ZUNOR_SINC_AVX512
    {
        const auto rows = reads.rows (k);

        if (rows.variantFraction != 0.0f)
            sincSumsWidest<true> (rows, reads.left (k), reads.right (k), l, r);
        else
            sincSumsWidest<false> (rows, reads.left (k), reads.right (k), l, r);
    };

    std::size_t k = 0;

    for (; k + 4 <= count; k += 4)
    {
        __m256 l0, r0, l1, r1, l2, r2, l3, r3;
        sums (k, l0, r0);
        sums (k + 1, l1, r1);
        sums (k + 2, l2, r2);
        sums (k + 3, l3, r3);
        alignas (32) std::array<float, 8> totals;
        _mm256_store_ps (totals.data(), totalsWide (l0, r0, l1, r1, l2, r2, l3, r3));

        for (std::size_t j = 0; j < 4; ++j)
        {
            left[k + j] = totals[2 * j];
            right[k + j] = totals[2 * j + 1];
        }
    }

    for (; k < count; ++k)
    {
        __m256 l, r;
        sums (k, l, r);
        totalWide (l, r, left[k], right[k]);
    }
}

SincForm fastestOnThisProcessor() noexcept
{
    // Tested first, since a processor with AVX-512F has AVX2 as well and would otherwise stop at
    // the wide form.
    if (processorHasAvx512f())
        return SincForm::widest;

    return processorHasAvx2() ? SincForm::wide : SincForm::narrow;
}

// Set once while the program starts up. A call made from another file's static initialiser before
// that finds the zero value, which is SincForm::narrow and still gives the same bits.
const SincForm fastestForm = fastestOnThisProcessor();

// Whether the processor runs the given vector form.
bool runs (SincForm form) noexcept
{
    // With wide as the fastest form, narrow and wide pass and widest does not; with widest as the
    // fastest, all three pass.
    return form == SincForm::narrow || form == fastestForm || (form == SincForm::wide && fastestForm == SincForm::widest);
}
#else
const SincForm fastestForm = SincForm::narrow;
#endif
} // namespace

SincForm fastestSincForm() noexcept
{
    return fastestForm;
}

void sincDot (const SincRows& rows, const float* left, const float* right, float& sumLeft, float& sumRight) noexcept
{
    sincDot (rows, left, right, sumLeft, sumRight, fastestForm);
}

void sincDot (const SincRows& rows, const float* left, const float* right, float& sumLeft, float& sumRight,
              SincForm form) noexcept
{
    // Settled once per read and passed on as a template argument, so the tap loops hold no branch
    // for it.
    const auto betweenVariants = rows.variantFraction != 0.0f;

#if ZUNOR_SINC_WIDE
    if (form == SincForm::widest && runs (form))
    {
        if (betweenVariants)
            sincDotWidest<true> (rows, left, right, sumLeft, sumRight);
        else
            sincDotWidest<false> (rows, left, right, sumLeft, sumRight);

        return;
    }

    // Also catches a request for widest that failed the test above. On a processor with AVX2 alone
    // it runs the wide form; without AVX2 it drops through to the narrow one.
    if (form != SincForm::narrow && runs (SincForm::wide))
    {
        if (betweenVariants)
            sincDotWide<true> (rows, left, right, sumLeft, sumRight);
        else
            sincDotWide<false> (rows, left, right, sumLeft, sumRight);

        return;
    }
#else
    // Only the narrow form is built here, so the request has no effect; the cast keeps the
    // compiler from warning of an unused parameter.
    static_cast<void> (form);
#endif

    if (betweenVariants)
        sincDotNarrow<true> (rows, left, right, sumLeft, sumRight);
    else
        sincDotNarrow<false> (rows, left, right, sumLeft, sumRight);
}

namespace
{
// Picks the form once for the whole run, by the same steps as sincDot; a new form has to be added
// in both places. A count of 0 writes nothing. The outputs must not overlap samples still to be
// read: the narrow form writes after each read, the vector forms after four at a time.
template <typename Reads>
void sincDotRunOf (const Reads& reads, std::size_t count, float* left, float* right, SincForm form) noexcept
{
#if ZUNOR_SINC_WIDE
    if (form == SincForm::widest && runs (form))
    {
        sincDotWidestRun (reads, count, left, right);
        return;
    }

    if (form != SincForm::narrow && runs (SincForm::wide))
    {
        sincDotWideRun (reads, count, left, right);
        return;
    }
#else
    static_cast<void> (form);
#endif

    sincDotNarrowRun (reads, count, left, right);
}
} // namespace

void sincDotRun (const SincRead* reads, std::size_t count, float* left, float* right, SincForm form) noexcept
{
    // The temporary list lives until the call returns, which is as long as the run needs it.
    sincDotRunOf (ReadList { reads }, count, left, right, form);
}

void sincDotRun (const SincRead* reads, std::size_t count, float* left, float* right) noexcept
{
    sincDotRunOf (ReadList { reads }, count, left, right, fastestForm);
}

void sincDotRun (const SincOffsetReads& reads, std::size_t count, float* left, float* right, SincForm form) noexcept
{
    sincDotRunOf (OffsetList { reads }, count, left, right, form);
}

void sincDotRun (const SincOffsetReads& reads, std::size_t count, float* left, float* right) noexcept
{
    sincDotRunOf (OffsetList { reads }, count, left, right, fastestForm);
}
} // namespace zunor
