#include "engine/generators/SincKernels.h"

#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUNOR_SINC_WIDE 1
#define ZUNOR_SINC_AVX2 __attribute__ ((target ("avx2")))
#include <immintrin.h>
#else
#define ZUNOR_SINC_WIDE 0
#endif

namespace zunor
{
namespace
{
constexpr int taps = 64;

// A variant fraction of 0 adds (upper - lower) x 0, a zero, to each
// coefficient: leaving the upper rows out changes no product but the sign
// of a zero one, and a partial sum that starts at +0 never turns -0.
#if defined(__SSE2__)
template <bool betweenVariants>
void sincDotNarrow (const SincRows& rows, const float* left, const float* right, double& sumLeft, double& sumRight) noexcept
{
    const auto phase = _mm_set1_ps (rows.phaseFraction);
    const auto variant = _mm_set1_ps (rows.variantFraction);

    // The coefficients of four taps from `tap` on.
    const auto coefficients = [&rows, phase, variant] (int tap)
    {
        const auto a0 = _mm_loadu_ps (rows.a0 + tap);
        const auto lower = _mm_add_ps (a0, _mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (rows.a1 + tap), a0), phase));

        if constexpr (! betweenVariants)
            return lower;

        const auto b0 = _mm_loadu_ps (rows.b0 + tap);
        const auto upper = _mm_add_ps (b0, _mm_mul_ps (_mm_sub_ps (_mm_loadu_ps (rows.b1 + tap), b0), phase));
        return _mm_add_ps (lower, _mm_mul_ps (_mm_sub_ps (upper, lower), variant));
    };

    // Two taps of one channel's samples as doubles.
    const auto pair = [] (const float* x) { return _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (x)))); };
    const auto add = [] (__m128d sum, __m128d c, __m128d x) { return _mm_add_pd (sum, _mm_mul_pd (c, x)); };

    auto l0 = _mm_setzero_pd(), l1 = _mm_setzero_pd(), l2 = _mm_setzero_pd(), l3 = _mm_setzero_pd();
    auto r0 = _mm_setzero_pd(), r1 = _mm_setzero_pd(), r2 = _mm_setzero_pd(), r3 = _mm_setzero_pd();

    for (int tap = 0; tap < taps; tap += 8)
    {
        const auto c03 = coefficients (tap);
        const auto c47 = coefficients (tap + 4);
        const auto c01 = _mm_cvtps_pd (c03);
        const auto c23 = _mm_cvtps_pd (_mm_movehl_ps (c03, c03));
        const auto c45 = _mm_cvtps_pd (c47);
        const auto c67 = _mm_cvtps_pd (_mm_movehl_ps (c47, c47));
        l0 = add (l0, c01, pair (left + tap));
        l1 = add (l1, c23, pair (left + tap + 2));
        l2 = add (l2, c45, pair (left + tap + 4));
        l3 = add (l3, c67, pair (left + tap + 6));
        r0 = add (r0, c01, pair (right + tap));
        r1 = add (r1, c23, pair (right + tap + 2));
        r2 = add (r2, c45, pair (right + tap + 4));
        r3 = add (r3, c67, pair (right + tap + 6));
    }

    // (v0 + v1) + (v2 + v3) over the lanes of each pair of sums.
    const auto total = [] (__m128d s0, __m128d s1, __m128d s2, __m128d s3)
    {
        const auto low = _mm_add_pd (_mm_unpacklo_pd (s0, s2), _mm_unpackhi_pd (s0, s2));
        const auto high = _mm_add_pd (_mm_unpacklo_pd (s1, s3), _mm_unpackhi_pd (s1, s3));
        const auto pairs = _mm_add_pd (low, high);
        return _mm_cvtsd_f64 (_mm_add_sd (pairs, _mm_unpackhi_pd (pairs, pairs)));
    };

    sumLeft = total (l0, l1, l2, l3);
    sumRight = total (r0, r1, r2, r3);
}
#else
template <bool betweenVariants>
void sincDotNarrow (const SincRows& rows, const float* left, const float* right, double& sumLeft, double& sumRight) noexcept
{
    std::array<double, 8> l {}, r {};

    for (std::size_t tap = 0; tap < taps; ++tap)
    {
        auto c = rows.a0[tap] + (rows.a1[tap] - rows.a0[tap]) * rows.phaseFraction;

        if constexpr (betweenVariants)
        {
            const auto upper = rows.b0[tap] + (rows.b1[tap] - rows.b0[tap]) * rows.phaseFraction;
            c = c + (upper - c) * rows.variantFraction;
        }

        l[tap % 8] += static_cast<double> (c) * static_cast<double> (left[tap]);
        r[tap % 8] += static_cast<double> (c) * static_cast<double> (right[tap]);
    }

    sumLeft = ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7]));
    sumRight = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
}
#endif

#if ZUNOR_SINC_WIDE
// ((v0 + v1) + (v2 + v3)) + ((v4 + v5) + (v6 + v7)) of the sums v0..v3 in
// low and v4..v7 in high.
ZUNOR_SINC_AVX2 double totalWide (__m256d low, __m256d high) noexcept
{
    const auto pairs = _mm256_hadd_pd (low, high); // v0+v1, v4+v5, v2+v3, v6+v7
    const auto quads = _mm_add_pd (_mm256_castpd256_pd128 (pairs), _mm256_extractf128_pd (pairs, 1));
    return _mm_cvtsd_f64 (_mm_add_sd (quads, _mm_unpackhi_pd (quads, quads)));
}

// Eight taps a step: the low half of each sum holds taps 0..3 mod 8, the
// high half 4..7, so every partial sum takes the products the narrow form
// gives it, in the same order. No fused multiply-adds.
template <bool betweenVariants>
ZUNOR_SINC_AVX2 void sincDotWide (const SincRows& rows, const float* left, const float* right, double& sumLeft,
                                  double& sumRight) noexcept
{
    const auto phase = _mm256_set1_ps (rows.phaseFraction);
    const auto variant = _mm256_set1_ps (rows.variantFraction);

    auto l0 = _mm256_setzero_pd(), l1 = _mm256_setzero_pd();
    auto r0 = _mm256_setzero_pd(), r1 = _mm256_setzero_pd();

    for (int tap = 0; tap < taps; tap += 8)
    {
        const auto a0 = _mm256_loadu_ps (rows.a0 + tap);
        auto c = _mm256_add_ps (a0, _mm256_mul_ps (_mm256_sub_ps (_mm256_loadu_ps (rows.a1 + tap), a0), phase));

        if constexpr (betweenVariants)
        {
            const auto b0 = _mm256_loadu_ps (rows.b0 + tap);
            const auto upper = _mm256_add_ps (b0, _mm256_mul_ps (_mm256_sub_ps (_mm256_loadu_ps (rows.b1 + tap), b0), phase));
            c = _mm256_add_ps (c, _mm256_mul_ps (_mm256_sub_ps (upper, c), variant));
        }

        const auto c03 = _mm256_cvtps_pd (_mm256_castps256_ps128 (c));
        const auto c47 = _mm256_cvtps_pd (_mm256_extractf128_ps (c, 1));
        l0 = _mm256_add_pd (l0, _mm256_mul_pd (c03, _mm256_cvtps_pd (_mm_loadu_ps (left + tap))));
        l1 = _mm256_add_pd (l1, _mm256_mul_pd (c47, _mm256_cvtps_pd (_mm_loadu_ps (left + tap + 4))));
        r0 = _mm256_add_pd (r0, _mm256_mul_pd (c03, _mm256_cvtps_pd (_mm_loadu_ps (right + tap))));
        r1 = _mm256_add_pd (r1, _mm256_mul_pd (c47, _mm256_cvtps_pd (_mm_loadu_ps (right + tap + 4))));
    }

    sumLeft = totalWide (l0, l1);
    sumRight = totalWide (r0, r1);
}

bool processorHasAvx2() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}

const SincForm fastestForm = processorHasAvx2() ? SincForm::wide : SincForm::narrow;
#else
const SincForm fastestForm = SincForm::narrow;
#endif
} // namespace

SincForm fastestSincForm() noexcept
{
    return fastestForm;
}

void sincDot (const SincRows& rows, const float* left, const float* right, double& sumLeft, double& sumRight) noexcept
{
    sincDot (rows, left, right, sumLeft, sumRight, fastestForm);
}

void sincDot (const SincRows& rows, const float* left, const float* right, double& sumLeft, double& sumRight,
              SincForm form) noexcept
{
    const auto betweenVariants = rows.variantFraction != 0.0f;

#if ZUNOR_SINC_WIDE
    if (form == SincForm::wide && fastestForm == SincForm::wide)
    {
        if (betweenVariants)
            sincDotWide<true> (rows, left, right, sumLeft, sumRight);
        else
            sincDotWide<false> (rows, left, right, sumLeft, sumRight);

        return;
    }
#else
    static_cast<void> (form);
#endif

    if (betweenVariants)
        sincDotNarrow<true> (rows, left, right, sumLeft, sumRight);
    else
        sincDotNarrow<false> (rows, left, right, sumLeft, sumRight);
}

void sincDotRun (const SincRead* reads, std::size_t count, float* left, float* right) noexcept
{
    for (std::size_t k = 0; k < count; ++k)
    {
        const auto& read = reads[k];
        double sumLeft, sumRight;
        const auto betweenVariants = read.rows.variantFraction != 0.0f;

#if ZUNOR_SINC_WIDE
        if (fastestForm == SincForm::wide)
        {
            if (betweenVariants)
                sincDotWide<true> (read.rows, read.left, read.right, sumLeft, sumRight);
            else
                sincDotWide<false> (read.rows, read.left, read.right, sumLeft, sumRight);
        }
        else
#endif
        {
            if (betweenVariants)
                sincDotNarrow<true> (read.rows, read.left, read.right, sumLeft, sumRight);
            else
                sincDotNarrow<false> (read.rows, read.left, read.right, sumLeft, sumRight);
        }

        left[k] = static_cast<float> (sumLeft);
        right[k] = static_cast<float> (sumRight);
    }
}
} // namespace zunor
