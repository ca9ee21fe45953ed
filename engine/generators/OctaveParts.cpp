/*
 * Splits each input into a whole and a fraction that add up to its base-2 logarithm, the fraction
 * staying within about a half either way for normal positive values. The exponent bits give the
 * whole part and a short series on the mantissa gives the rest. The vector forms repeat the scalar
 * steps in the same order and hand unusual values and leftovers down to the next narrower form, so
 * a change to the arithmetic in one form has to be made in all three.
 */
#include "engine/generators/OctaveParts.h"

#include "engine/ProcessorFeatures.h"

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUNOR_OCTAVE_WIDE 1
#define ZUNOR_OCTAVE_AVX2 __attribute__ ((target ("avx2")))
#define ZUNOR_OCTAVE_AVX512 __attribute__ ((target ("avx512f")))
// The compiler's own AVX-512 headers start vectors as undefined from themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#define ZUNOR_OCTAVE_WIDE 0
#endif

#include "engine/NoFusedMultiplyAdd.h"

namespace zunor
{
namespace
{
constexpr std::uint64_t mantissaBits = (std::uint64_t { 1 } << 52) - 1;
// The exponent field of a double in 1..2. Joined to the mantissa bits of x it gives x scaled into
// that range.
constexpr std::uint64_t oneBits = std::uint64_t { 1023 } << 52;
constexpr double sqrtTwo = 1.41421356237309504880;

// 2 / ((2k + 1) ln 2), k = 0..10: past z^10 the series adds less than 1e-18
// of its first term for |s| up to (sqrt 2 - 1) / (sqrt 2 + 1).
constexpr std::array<double, 11> series { 2.8853900817779268, 0.96179669392597567, 0.57707801635558531,
                                          0.41219858311113244, 0.3205988979753252, 0.26230818925253879,
                                          0.2219530832136867, 0.19235933878519512, 0.16972882833987804,
                                          0.15186263588304877, 0.13739952770371081 };

// Uses log2 (m) = (2 / ln 2) atanh (s) with s = (m - 1) / (m + 1), whose series has odd powers
// only: hence the polynomial in s * s and the last factor s. For m = 1.25, s is 0.111 and the
// result 0.3219.
double fractionOf (double m) noexcept
{
    const auto s = (m - 1.0) / (m + 1.0);
    const auto z = s * s;
    auto p = series[10];

    for (std::size_t k = 10; k-- > 0;)
        p = p * z + series[k];

    return s * p;
}

void partsOf (double x, double& whole, double& fraction) noexcept
{
    // Written as a negated range so that NaN, which fails both comparisons, lands here along with
    // zeros, negatives, infinities and subnormals.
    if (! (x >= DBL_MIN && x <= DBL_MAX))
    {
        if (x > 0.0 && x < DBL_MIN)
        {
            // Subnormal: scaled into the normal range, the exponent told back.
            partsOf (x * 0x1.0p54, whole, fraction);
            // The smallest subnormal, 2^-1074, becomes 2^-1020, which is normal, so the call goes
            // only one level deep. 2^-1060 comes back as -1006 and ends as -1060.
            whole -= 54.0;
            return;
        }

        // The library supplies minus infinity for zero, infinity for infinity and NaN for the
        // rest. With whole at 0 the sum of the two parts still carries that answer.
        whole = 0.0;
        fraction = std::log2 (x);
        return;
    }

    const auto bits = std::bit_cast<std::uint64_t> (x);
    auto m = std::bit_cast<double> ((bits & mantissaBits) | oneBits);
    // x is positive here, so the sign bit is 0 and the shift leaves the biased exponent alone. For
    // 12 this gives m = 1.5 and e = 3.
    auto e = static_cast<double> (static_cast<std::int64_t> (bits >> 52) - 1023);

    // Keeps m between about 0.707 and 1.414, so that s stays small enough for the eleven terms.
    // For 12, m becomes 0.75 and e 4: 4 - 0.415 = 3.585.
    if (m > sqrtTwo)
    {
        m *= 0.5;
        e += 1.0;
    }

    whole = e;
    fraction = fractionOf (m);
}

void octavePartsNarrow (const double* x, std::size_t count, double* whole, double* fraction) noexcept
{
    for (std::size_t k = 0; k < count; ++k)
        partsOf (x[k], whole[k], fraction[k]);
}

#if ZUNOR_OCTAVE_WIDE
// Four values a step, each through the narrow form's operations in its
// order; a step holding any value outside the normal range goes narrow.
ZUNOR_OCTAVE_AVX2 void octavePartsWide (const double* x, std::size_t count, double* whole, double* fraction) noexcept
{
    const auto smallest = _mm256_set1_pd (DBL_MIN);
    const auto largest = _mm256_set1_pd (DBL_MAX);
    const auto mantissa = _mm256_set1_epi64x (static_cast<long long> (mantissaBits));
    const auto one = _mm256_set1_epi64x (static_cast<long long> (oneBits));
    // 2^52 + e as a double's bits is 0x4330000000000000 + e.
    const auto magic = _mm256_set1_epi64x (0x4330000000000000LL);
    // AVX2 has no conversion from 64-bit integers to doubles, so the exponent is added into the
    // low bits of 2^52 and one subtraction takes away both 2^52 and the bias. The biased 1026 of
    // 12 comes out as 3.
    const auto magicOffset = _mm256_set1_pd (4503599627370496.0 + 1023.0);
    const auto root = _mm256_set1_pd (sqrtTwo);
    const auto half = _mm256_set1_pd (0.5);
    const auto unit = _mm256_set1_pd (1.0);

    std::size_t k = 0;

    for (; k + 4 <= count; k += 4)
    {
        const auto v = _mm256_loadu_pd (x + k);
        const auto normal = _mm256_and_pd (_mm256_cmp_pd (v, smallest, _CMP_GE_OQ), _mm256_cmp_pd (v, largest, _CMP_LE_OQ));

        // One unusual value sends all four through the narrow form, which fills the same four
        // places.
        if (_mm256_movemask_pd (normal) != 0xf)
        {
            octavePartsNarrow (x + k, 4, whole + k, fraction + k);
            continue;
        }

        const auto bits = _mm256_castpd_si256 (v);
        auto m = _mm256_castsi256_pd (_mm256_or_si256 (_mm256_and_si256 (bits, mantissa), one));
        auto e = _mm256_sub_pd (_mm256_castsi256_pd (_mm256_add_epi64 (_mm256_srli_epi64 (bits, 52), magic)), magicOffset);
        const auto above = _mm256_cmp_pd (m, root, _CMP_GT_OQ);
        // Both outcomes are worked out and the mask picks one in each lane, in place of the narrow
        // form's branch.
        m = _mm256_blendv_pd (m, _mm256_mul_pd (m, half), above);
        e = _mm256_blendv_pd (e, _mm256_add_pd (e, unit), above);

        const auto s = _mm256_div_pd (_mm256_sub_pd (m, unit), _mm256_add_pd (m, unit));
        const auto z = _mm256_mul_pd (s, s);
        auto p = _mm256_set1_pd (series[10]);

        // Multiply and add stay separate: a fused step rounds once instead of twice and could
        // differ from the narrow form in the last bit.
        for (std::size_t j = 10; j-- > 0;)
            p = _mm256_add_pd (_mm256_mul_pd (p, z), _mm256_set1_pd (series[j]));

        _mm256_storeu_pd (whole + k, e);
        _mm256_storeu_pd (fraction + k, _mm256_mul_pd (s, p));
    }

    // Takes the last zero to three values.
    octavePartsNarrow (x + k, count - k, whole + k, fraction + k);
}

// Eight values a step, as the four-value steps take them; the rest go four or one at a time.
ZUNOR_OCTAVE_AVX512 void octavePartsWidest (const double* x, std::size_t count, double* whole, double* fraction) noexcept
{
    const auto smallest = _mm512_set1_pd (DBL_MIN);
    const auto largest = _mm512_set1_pd (DBL_MAX);
    const auto mantissa = _mm512_set1_epi64 (static_cast<long long> (mantissaBits));
    const auto one = _mm512_set1_epi64 (static_cast<long long> (oneBits));
    const auto magic = _mm512_set1_epi64 (0x4330000000000000LL);
    const auto magicOffset = _mm512_set1_pd (4503599627370496.0 + 1023.0);
    const auto root = _mm512_set1_pd (sqrtTwo);
    const auto half = _mm512_set1_pd (0.5);
    const auto unit = _mm512_set1_pd (1.0);

    std::size_t k = 0;

    for (; k + 8 <= count; k += 8)
    {
        const auto v = _mm512_loadu_pd (x + k);
        const auto normal = _mm512_cmp_pd_mask (v, smallest, _CMP_GE_OQ) & _mm512_cmp_pd_mask (v, largest, _CMP_LE_OQ);

        // The four-value form tests each half again, so only a half that holds an unusual value
        // goes narrow.
        if (normal != 0xff)
        {
            octavePartsWide (x + k, 8, whole + k, fraction + k);
            continue;
        }

        const auto bits = _mm512_castpd_si512 (v);
        auto m = _mm512_castsi512_pd (_mm512_or_si512 (_mm512_and_si512 (bits, mantissa), one));
        auto e = _mm512_sub_pd (_mm512_castsi512_pd (_mm512_add_epi64 (_mm512_srli_epi64 (bits, 52), magic)), magicOffset);
        const auto above = _mm512_cmp_pd_mask (m, root, _CMP_GT_OQ);
        // Lanes whose mask bit is clear keep the first argument, so m and e pass through unchanged
        // there.
        m = _mm512_mask_mul_pd (m, above, m, half);
        e = _mm512_mask_add_pd (e, above, e, unit);

        const auto s = _mm512_div_pd (_mm512_sub_pd (m, unit), _mm512_add_pd (m, unit));
        const auto z = _mm512_mul_pd (s, s);
        auto p = _mm512_set1_pd (series[10]);

        for (std::size_t j = 10; j-- > 0;)
            p = _mm512_add_pd (_mm512_mul_pd (p, z), _mm512_set1_pd (series[j]));

        _mm512_storeu_pd (whole + k, e);
        _mm512_storeu_pd (fraction + k, _mm512_mul_pd (s, p));
    }

    // Up to seven values remain: at most one step of four, then up to three singly.
    octavePartsWide (x + k, count - k, whole + k, fraction + k);
}

const bool wide = processorHasAvx2();
const bool widest = processorHasAvx512f();
#endif
} // namespace

// The arrays need no special alignment, as the vector forms use unaligned loads and stores. A
// count of 0 writes nothing.
void octaveParts (const double* x, std::size_t count, double* whole, double* fraction) noexcept
{
#if ZUNOR_OCTAVE_WIDE
    if (widest)
    {
        octavePartsWidest (x, count, whole, fraction);
        return;
    }

    if (wide)
    {
        octavePartsWide (x, count, whole, fraction);
        return;
    }
#endif

    octavePartsNarrow (x, count, whole, fraction);
}
} // namespace zunor
