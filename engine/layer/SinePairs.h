#pragma once

#include "engine/layer/InlineMath.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZUNOR_SINE_QUADS 1
#define ZUNOR_SINE_QUADS_KERNEL __attribute__ ((target ("avx2")))
#else
#define ZUNOR_SINE_QUADS 0
#endif

// sineOf on two values at once, one per lane of an SSE2 register, with
// sineOf's own operations in each lane: the same numbers bit for bit. The
// chorus reads a sine for both channels of every frame. sineOfQuad does the
// same on four lanes of an AVX2 register, and cosineOfTurnsQuad so for
// cosineOfTurns, for callers that have checked the processor has AVX2.
namespace zunor
{
#if defined(__SSE2__)
namespace sinePairDetail
{
    inline __m128d sineKernel (__m128d x) noexcept
    {
        const auto z = _mm_mul_pd (x, x);
        const auto w = _mm_mul_pd (z, z);
        const auto r = _mm_add_pd (
            _mm_add_pd (_mm_set1_pd (8.33333333332248946124e-03),
                        _mm_mul_pd (z, _mm_add_pd (_mm_set1_pd (-1.98412698298579493134e-04),
                                                   _mm_mul_pd (z, _mm_set1_pd (2.75573137070700676789e-06))))),
            _mm_mul_pd (_mm_mul_pd (z, w), _mm_add_pd (_mm_set1_pd (-2.50507602534068634195e-08),
                                                       _mm_mul_pd (z, _mm_set1_pd (1.58969099521155010221e-10)))));
        const auto value = _mm_add_pd (
            x, _mm_mul_pd (_mm_mul_pd (z, x), _mm_add_pd (_mm_set1_pd (-1.66666666666666324348e-01), _mm_mul_pd (z, r))));
        // Below 2^-27 the sine is the argument itself.
        const auto magnitude = _mm_and_pd (x, _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL)));
        const auto tiny = _mm_cmplt_pd (magnitude, _mm_set1_pd (7.450580596923828125e-9));
        return _mm_or_pd (_mm_and_pd (tiny, x), _mm_andnot_pd (tiny, value));
    }

    inline __m128d cosineKernel (__m128d x) noexcept
    {
        const auto z = _mm_mul_pd (x, x);
        const auto w = _mm_mul_pd (z, z);
        const auto r = _mm_add_pd (
            _mm_mul_pd (z, _mm_add_pd (_mm_set1_pd (4.16666666666666019037e-02),
                                       _mm_mul_pd (z, _mm_add_pd (_mm_set1_pd (-1.38888888888741095749e-03),
                                                                  _mm_mul_pd (z, _mm_set1_pd (2.48015872894767294178e-05)))))),
            _mm_mul_pd (_mm_mul_pd (w, w),
                        _mm_add_pd (_mm_set1_pd (-2.75573143513906633035e-07),
                                    _mm_mul_pd (z, _mm_add_pd (_mm_set1_pd (2.08757232129817482790e-09),
                                                               _mm_mul_pd (z, _mm_set1_pd (-1.13596475577881948265e-11)))))));
        const auto halfZ = _mm_mul_pd (_mm_set1_pd (0.5), z);
        const auto head = _mm_sub_pd (_mm_set1_pd (1.0), halfZ);
        return _mm_add_pd (head, _mm_add_pd (_mm_sub_pd (_mm_sub_pd (_mm_set1_pd (1.0), head), halfZ), _mm_mul_pd (z, r)));
    }
} // namespace sinePairDetail

// Lanes 0 and 1 of the result are sineOf of lanes 0 and 1 of x.
inline __m128d sineOfPair (__m128d x) noexcept
{
    using namespace sinePairDetail;
    const auto magnitude = _mm_and_pd (x, _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffLL)));

    // Large and non-finite arguments go to the library, lane by lane.
    if (_mm_movemask_pd (_mm_cmplt_pd (magnitude, _mm_set1_pd (4.0e5))) != 3)
    {
        alignas (16) double values[2];
        _mm_store_pd (values, x);
        return _mm_set_pd (sineOf (values[1]), sineOf (values[0]));
    }

    constexpr double twoOverPi = 6.36619772367581382433e-01;
    constexpr double halfPiHead = 1.57079632673412561417e+00;
    constexpr double halfPiTail = 6.07710050650619224932e-11;
    const auto negative = _mm_cmplt_pd (x, _mm_setzero_pd());
    const auto half = _mm_or_pd (_mm_and_pd (negative, _mm_set1_pd (-0.5)), _mm_andnot_pd (negative, _mm_set1_pd (0.5)));
    // Below 4e5 the quarter count fits an int32, whose truncation is sineOf's.
    const auto quarter = _mm_cvttpd_epi32 (_mm_add_pd (_mm_mul_pd (x, _mm_set1_pd (twoOverPi)), half));
    const auto q = _mm_cvtepi32_pd (quarter);
    const auto y = _mm_sub_pd (_mm_sub_pd (x, _mm_mul_pd (q, _mm_set1_pd (halfPiHead))), _mm_mul_pd (q, _mm_set1_pd (halfPiTail)));

    // The two quarter counts, widened into the double lanes' masks.
    const auto wide = _mm_shuffle_epi32 (quarter, _MM_SHUFFLE (1, 1, 0, 0));
    const auto odd = _mm_castsi128_pd (_mm_cmpeq_epi32 (_mm_and_si128 (wide, _mm_set1_epi32 (1)), _mm_set1_epi32 (1)));
    const auto flip = _mm_castsi128_pd (_mm_slli_epi64 (_mm_and_si128 (_mm_srli_epi32 (wide, 1), _mm_set_epi32 (0, 1, 0, 1)), 63));
    const auto value = _mm_or_pd (_mm_and_pd (odd, cosineKernel (y)), _mm_andnot_pd (odd, sineKernel (y)));
    return _mm_xor_pd (value, flip);
}
#endif

#if ZUNOR_SINE_QUADS
namespace sineQuadDetail
{
    ZUNOR_SINE_QUADS_KERNEL inline __m256d sineKernel (__m256d x) noexcept
    {
        const auto z = _mm256_mul_pd (x, x);
        const auto w = _mm256_mul_pd (z, z);
        const auto r = _mm256_add_pd (
            _mm256_add_pd (_mm256_set1_pd (8.33333333332248946124e-03),
                           _mm256_mul_pd (z, _mm256_add_pd (_mm256_set1_pd (-1.98412698298579493134e-04),
                                                            _mm256_mul_pd (z, _mm256_set1_pd (2.75573137070700676789e-06))))),
            _mm256_mul_pd (_mm256_mul_pd (z, w), _mm256_add_pd (_mm256_set1_pd (-2.50507602534068634195e-08),
                                                                _mm256_mul_pd (z, _mm256_set1_pd (1.58969099521155010221e-10)))));
        const auto value = _mm256_add_pd (
            x, _mm256_mul_pd (_mm256_mul_pd (z, x),
                              _mm256_add_pd (_mm256_set1_pd (-1.66666666666666324348e-01), _mm256_mul_pd (z, r))));
        const auto magnitude = _mm256_and_pd (x, _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL)));
        const auto tiny = _mm256_cmp_pd (magnitude, _mm256_set1_pd (7.450580596923828125e-9), _CMP_LT_OS);
        return _mm256_or_pd (_mm256_and_pd (tiny, x), _mm256_andnot_pd (tiny, value));
    }

    ZUNOR_SINE_QUADS_KERNEL inline __m256d cosineKernel (__m256d x) noexcept
    {
        const auto z = _mm256_mul_pd (x, x);
        const auto w = _mm256_mul_pd (z, z);
        const auto r = _mm256_add_pd (
            _mm256_mul_pd (z, _mm256_add_pd (_mm256_set1_pd (4.16666666666666019037e-02),
                                             _mm256_mul_pd (z, _mm256_add_pd (_mm256_set1_pd (-1.38888888888741095749e-03),
                                                                              _mm256_mul_pd (z, _mm256_set1_pd (2.48015872894767294178e-05)))))),
            _mm256_mul_pd (_mm256_mul_pd (w, w),
                           _mm256_add_pd (_mm256_set1_pd (-2.75573143513906633035e-07),
                                          _mm256_mul_pd (z, _mm256_add_pd (_mm256_set1_pd (2.08757232129817482790e-09),
                                                                           _mm256_mul_pd (z, _mm256_set1_pd (-1.13596475577881948265e-11)))))));
        const auto halfZ = _mm256_mul_pd (_mm256_set1_pd (0.5), z);
        const auto head = _mm256_sub_pd (_mm256_set1_pd (1.0), halfZ);
        return _mm256_add_pd (head, _mm256_add_pd (_mm256_sub_pd (_mm256_sub_pd (_mm256_set1_pd (1.0), head), halfZ),
                                                   _mm256_mul_pd (z, r)));
    }
} // namespace sineQuadDetail

// Each lane of the result is sineOf of that lane of x.
ZUNOR_SINE_QUADS_KERNEL inline __m256d sineOfQuad (__m256d x) noexcept
{
    using namespace sineQuadDetail;
    const auto magnitude = _mm256_and_pd (x, _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffffLL)));

    // Large and non-finite arguments go to the library, lane by lane.
    if (_mm256_movemask_pd (_mm256_cmp_pd (magnitude, _mm256_set1_pd (4.0e5), _CMP_LT_OS)) != 15)
    {
        alignas (32) double values[4];
        _mm256_store_pd (values, x);
        return _mm256_set_pd (sineOf (values[3]), sineOf (values[2]), sineOf (values[1]), sineOf (values[0]));
    }

    constexpr double twoOverPi = 6.36619772367581382433e-01;
    constexpr double halfPiHead = 1.57079632673412561417e+00;
    constexpr double halfPiTail = 6.07710050650619224932e-11;
    const auto negative = _mm256_cmp_pd (x, _mm256_setzero_pd(), _CMP_LT_OS);
    const auto half = _mm256_or_pd (_mm256_and_pd (negative, _mm256_set1_pd (-0.5)), _mm256_andnot_pd (negative, _mm256_set1_pd (0.5)));
    // Below 4e5 the quarter count fits an int32, whose truncation is sineOf's.
    const auto quarter = _mm256_cvttpd_epi32 (_mm256_add_pd (_mm256_mul_pd (x, _mm256_set1_pd (twoOverPi)), half));
    const auto q = _mm256_cvtepi32_pd (quarter);
    const auto y = _mm256_sub_pd (_mm256_sub_pd (x, _mm256_mul_pd (q, _mm256_set1_pd (halfPiHead))),
                                  _mm256_mul_pd (q, _mm256_set1_pd (halfPiTail)));

    // The quarter counts, widened into the double lanes' masks.
    const auto wide = _mm256_cvtepi32_epi64 (quarter);
    const auto one = _mm256_set1_epi64x (1);
    const auto odd = _mm256_castsi256_pd (_mm256_cmpeq_epi64 (_mm256_and_si256 (wide, one), one));
    const auto flip = _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_and_si256 (_mm256_srli_epi64 (wide, 1), one), 63));
    const auto value = _mm256_or_pd (_mm256_and_pd (odd, cosineKernel (y)), _mm256_andnot_pd (odd, sineKernel (y)));
    return _mm256_xor_pd (value, flip);
}

// Each lane of the result is cosineOfTurns of that lane of `turns`, for
// lanes the caller has checked lie in 0..1.
ZUNOR_SINE_QUADS_KERNEL inline __m256d cosineOfTurnsQuad (__m256d turns) noexcept
{
    using namespace sineQuadDetail;
    constexpr double twoPi = 6.283185307179586476925286766559;
    const auto quarter = _mm256_cvttpd_epi32 (_mm256_add_pd (_mm256_mul_pd (turns, _mm256_set1_pd (4.0)), _mm256_set1_pd (0.5)));
    const auto x = _mm256_mul_pd (_mm256_sub_pd (turns, _mm256_mul_pd (_mm256_set1_pd (0.25), _mm256_cvtepi32_pd (quarter))),
                                  _mm256_set1_pd (twoPi));

    // Odd quarters take the sine; quarters 1 and 2 the minus sign.
    const auto wide = _mm256_cvtepi32_epi64 (quarter);
    const auto one = _mm256_set1_epi64x (1);
    const auto odd = _mm256_castsi256_pd (_mm256_cmpeq_epi64 (_mm256_and_si256 (wide, one), one));
    const auto flip = _mm256_castsi256_pd (
        _mm256_slli_epi64 (_mm256_and_si256 (_mm256_srli_epi64 (_mm256_add_epi64 (wide, one), 1), one), 63));
    const auto value = _mm256_or_pd (_mm256_and_pd (odd, sineKernel (x)), _mm256_andnot_pd (odd, cosineKernel (x)));
    return _mm256_xor_pd (value, flip);
}
#endif
} // namespace zunor
