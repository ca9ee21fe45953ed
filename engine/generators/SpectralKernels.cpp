/*
 * Holds the inner loops of the spectral engine: reading a windowed frame, placing shifted bins,
 * taking magnitudes and turning magnitude and phase into complex bins. On x86-64 with GCC or Clang
 * each loop has a narrow form and an AVX2 form, picked at run time; elsewhere plain scalar code
 * runs. The AVX2 loops take whole groups and hand the rest to the narrow loops from the first
 * index not yet done. Both forms do the same arithmetic in the same order, so a value does not
 * depend on which of them produced it; keep them in step when changing either.
 */
#include "engine/generators/SpectralKernels.h"

#include "engine/ProcessorFeatures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUNOR_SPECTRAL_WIDE 1
// Lets single functions use AVX2 while the rest of the file is built for the baseline processor.
// Functions marked with it may run only after the processor check.
#define ZUNOR_SPECTRAL_AVX2 __attribute__ ((target ("avx2")))
#include <immintrin.h>
#else
#define ZUNOR_SPECTRAL_WIDE 0
#endif

namespace zunor::spectral
{
namespace
{
// x = j pi/2 + r with |r| <= pi/4: pi/2 in three parts whose products with
// any |j| below 2^13 are exact, then minimax polynomials on [-pi/4, pi/4].
constexpr float twoOverPi = 0.636619772367581343f;
constexpr float halfPi1 = 1.5703125f;
constexpr float halfPi2 = 4.837512969970703125e-4f;
constexpr float halfPi3 = 7.54978995489188216e-8f;
// The largest |x| the reduction takes. It gives a |j| of at most 5215, well inside the 2^13 for
// which the products are exact.
constexpr float reducedLimit = 8192.0f;

constexpr float sine1 = -1.6666654611e-1f;
constexpr float sine2 = 8.3321608736e-3f;
constexpr float sine3 = -1.9515295891e-4f;
constexpr float cosine1 = 4.166664568298827e-2f;
constexpr float cosine2 = -1.388731625493765e-3f;
constexpr float cosine3 = 2.443315711809948e-5f;

// The magnitude std::abs gives a float bin (the square root of the sum of
// the squares in double, rounded once) where the bin is finite.
float magnitudeOf (float re, float im) noexcept
{
    const auto m = static_cast<float> (std::sqrt (static_cast<double> (re) * static_cast<double> (re)
                                                  + static_cast<double> (im) * static_cast<double> (im)));
    // Squares of floats cannot overflow in double, so a non-finite result comes from a non-finite
    // part or from a magnitude too large for float. std::abs then decides; for an infinite part
    // beside a NaN it gives infinity, where the plain formula gives NaN.
    return std::isfinite (m) ? m : std::abs (std::complex<float> (re, im));
}

// The source at position q inside 0 .. size - 1, as a read without the mirror takes it.
float readInside (const float* x, std::size_t size, double q) noexcept
{
    // Needs q >= 0 and size >= 1, since a negative double has no valid conversion to size_t. For
    // samples 0 and 4, q = 0.25 gives 1. On the last sample, next equals i and the step is 0, so
    // nothing past the end is read.
    const auto i = std::min (static_cast<std::size_t> (q), size - 1);
    const auto next = std::min (i + 1, size - 1);
    // The difference is taken in float and then widened, as the AVX2 form does; subtracting in
    // double could round differently.
    const auto step = static_cast<double> (x[next] - x[i]);
    return static_cast<float> (static_cast<double> (x[i]) + step * (q - static_cast<double> (i)));
}

void windowedFrameNarrow (const float* source, std::size_t sourceSize, double readPosition, double halfPosition,
                          const float* window, std::size_t first, std::size_t count, float* frame) noexcept
{
    for (auto i = first; i < count; ++i)
    {
        // Added and subtracted in the same order as in the AVX2 form and in the generator's test
        // for frames that lie inside the material, so all of them round a position alike.
        const auto position = static_cast<double> (static_cast<std::int64_t> (i)) + readPosition - halfPosition;
        frame[i] = readInside (source, sourceSize, position) * window[i];
    }
}

void shiftPositionsNarrow (std::size_t first, std::size_t last, double ratio, double halfPosition, std::size_t* below,
                           double* fraction) noexcept
{
    for (auto k = first; k < last; ++k)
    {
        const auto s = static_cast<double> (k) / ratio;
        // Zero can mark a bin without a source because a position that is read is at least 1. At
        // ratio 2, bin 5 lies at 2.5 and stores 2 and 0.5, while bin 1 lies at 0.5 and stores 0
        // and 0.
        auto whole = std::size_t { 0 };
        auto f = 0.0;

        // The upper limit keeps the neighbour at whole + 1 no higher than bin half - 1.
        if (s >= 1.0 && s < halfPosition - 1.0)
        {
            whole = static_cast<std::size_t> (s);
            f = s - static_cast<double> (whole);
        }

        below[k] = whole;
        fraction[k] = f;
    }
}

#if ZUNOR_SPECTRAL_WIDE
// Four bins a step; the positions the shift reads lie below 2^30, so their
// whole parts go through 32 bits.
ZUNOR_SPECTRAL_AVX2 void shiftPositionsWide (std::size_t first, std::size_t last, double ratio, double halfPosition,
                                             std::size_t* below, double* fraction) noexcept
{
    const auto divisor = _mm256_set1_pd (ratio);
    const auto low = _mm256_set1_pd (1.0);
    const auto high = _mm256_set1_pd (halfPosition - 1.0);
    auto index = _mm256_add_pd (_mm256_set1_pd (static_cast<double> (first)), _mm256_set_pd (3.0, 2.0, 1.0, 0.0));
    auto k = first;

    for (; k + 4 <= last; k += 4)
    {
        const auto s = _mm256_div_pd (index, divisor);
        // Full-width masks for the lanes that pass the same range test as the narrow loop. A NaN
        // position fails both comparisons.
        const auto reads = _mm256_and_pd (_mm256_cmp_pd (s, low, _CMP_GE_OQ), _mm256_cmp_pd (s, high, _CMP_LT_OQ));
        // Masking before the conversion turns lanes outside the range into 0. That stores the
        // marker for no source and keeps huge positions from a tiny ratio away from the 32-bit
        // conversion.
        const auto whole = _mm256_cvttpd_epi32 (_mm256_and_pd (s, reads));
        const auto f = _mm256_and_pd (_mm256_sub_pd (s, _mm256_cvtepi32_pd (whole)), reads);
        _mm256_storeu_si256 (reinterpret_cast<__m256i*> (below + k), _mm256_cvtepi32_epi64 (whole));
        _mm256_storeu_pd (fraction + k, f);
        // The indices are whole numbers, which double holds exactly, so repeated adding gathers no
        // error.
        index = _mm256_add_pd (index, _mm256_set1_pd (4.0));
    }

    shiftPositionsNarrow (k, last, ratio, halfPosition, below, fraction);
}

ZUNOR_SPECTRAL_AVX2 void windowedFrameWide (const float* source, std::size_t sourceSize, double readPosition,
                                            double halfPosition, const float* window, std::size_t count,
                                            float* frame) noexcept
{
    // The size must be below 2^31 for this to fit; windowedFrame checks that before calling.
    const auto last = _mm_set1_epi32 (static_cast<int> (sourceSize - 1));
    const auto one = _mm_set1_epi32 (1);
    const auto steps = _mm_set_epi32 (3, 2, 1, 0);
    const auto start = _mm256_set1_pd (readPosition);
    const auto half = _mm256_set1_pd (halfPosition);
    auto index = _mm256_set_pd (3.0, 2.0, 1.0, 0.0);
    std::size_t i = 0;

    for (; i + 4 <= count; i += 4)
    {
        const auto q = _mm256_sub_pd (_mm256_add_pd (index, start), half);
        // Truncation equals floor here because the positions are not negative.
        const auto below = _mm_min_epi32 (_mm256_cvttpd_epi32 (q), last);
        const auto next = _mm_min_epi32 (_mm_add_epi32 (below, one), last);
        const auto base = _mm_cvtsi128_si32 (below);
        __m128 a, b;

        // The positions step by one, so their samples mostly lie side by side.
        const auto sideBySide = _mm_and_si128 (_mm_cmpeq_epi32 (below, _mm_add_epi32 (_mm_set1_epi32 (base), steps)),
                                               _mm_cmpeq_epi32 (next, _mm_add_epi32 (_mm_set1_epi32 (base + 1), steps)));

        // Plain loads are used when the four pairs are consecutive, which also proves that they
        // end inside the source. With 10 samples and positions 6 to 9, next is 7, 8, 9, 9 instead
        // of 7, 8, 9, 10, so the gather runs and sample 10 is not touched.
        if (_mm_movemask_epi8 (sideBySide) == 0xffff) [[likely]]
        {
            a = _mm_loadu_ps (source + base);
            b = _mm_loadu_ps (source + base + 1);
        }
        else
        {
            a = _mm_i32gather_ps (source, below, 4);
            b = _mm_i32gather_ps (source, next, 4);
        }
        const auto fraction = _mm256_sub_pd (q, _mm256_cvtepi32_pd (below));
        // Interpolates in double like readInside and rounds to float once before the window is
        // applied.
        const auto value = _mm256_add_pd (_mm256_cvtps_pd (a), _mm256_mul_pd (_mm256_cvtps_pd (_mm_sub_ps (b, a)), fraction));
        _mm_storeu_ps (frame + i, _mm_mul_ps (_mm256_cvtpd_ps (value), _mm_loadu_ps (window + i)));
        index = _mm256_add_pd (index, _mm256_set1_pd (4.0));
    }

    windowedFrameNarrow (source, sourceSize, readPosition, halfPosition, window, i, count, frame);
}

// Four sines and cosines; lanes beyond the reduction's range are redone by the caller.
inline void sineCosineNarrow (__m128 x, __m128& sine, __m128& cosine) noexcept
{
    // The conversion rounds to nearest in the default mode, so r ends up within a quarter turn's
    // half on either side of zero.
    const auto quadrant = _mm_cvtps_epi32 (_mm_mul_ps (x, _mm_set1_ps (twoOverPi)));
    const auto j = _mm_cvtepi32_ps (quadrant);
    // The three parts of pi/2 are taken off one by one, largest first. One product with a single
    // float pi/2 would lose the low bits of r when j is large.
    auto r = _mm_sub_ps (x, _mm_mul_ps (j, _mm_set1_ps (halfPi1)));
    r = _mm_sub_ps (r, _mm_mul_ps (j, _mm_set1_ps (halfPi2)));
    r = _mm_sub_ps (r, _mm_mul_ps (j, _mm_set1_ps (halfPi3)));
    const auto r2 = _mm_mul_ps (r, r);

    // Sine is r plus r^3 times a polynomial in r^2, and cosine is 1 - r^2 / 2 plus r^4 times
    // another. Adding the leading term last keeps the rounding error small.
    auto s = _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (sine3), r2), _mm_set1_ps (sine2)), r2),
                         _mm_set1_ps (sine1));
    s = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (s, r2), r), r);

    auto c = _mm_add_ps (_mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_set1_ps (cosine3), r2), _mm_set1_ps (cosine2)), r2),
                         _mm_set1_ps (cosine1));
    c = _mm_mul_ps (c, _mm_mul_ps (r2, r2));
    c = _mm_sub_ps (c, _mm_mul_ps (_mm_set1_ps (0.5f), r2));
    c = _mm_add_ps (c, _mm_set1_ps (1.0f));

    // Odd quadrants swap the two; bit 1 of j (of j + 1) gives the sine's (cosine's) sign.
    const auto swap = _mm_castsi128_ps (_mm_cmpeq_epi32 (_mm_and_si128 (quadrant, _mm_set1_epi32 (1)), _mm_set1_epi32 (1)));
    // Shifting bit 1 left by 30 moves it to the float's sign bit. For x = 3, j is 2 and r is about
    // -0.1416: no swap takes place, both signs flip, and the results are 0.1411 and -0.9900. For x
    // = 2, j is 1, so the two swap and the cosine alone is negated.
    const auto sineSign = _mm_castsi128_ps (_mm_slli_epi32 (_mm_and_si128 (quadrant, _mm_set1_epi32 (2)), 30));
    const auto cosineSign = _mm_castsi128_ps (
        _mm_slli_epi32 (_mm_and_si128 (_mm_add_epi32 (quadrant, _mm_set1_epi32 (1)), _mm_set1_epi32 (2)), 30));
    sine = _mm_xor_ps (_mm_or_ps (_mm_and_ps (swap, c), _mm_andnot_ps (swap, s)), sineSign);
    cosine = _mm_xor_ps (_mm_or_ps (_mm_and_ps (swap, s), _mm_andnot_ps (swap, c)), cosineSign);
}

// The lanes of x inside the reduction's range (a NaN is not).
inline int insideNarrow (__m128 x) noexcept
{
    // Clears the sign bit to get |x|. A NaN fails the comparison, so its lane counts as outside.
    const auto magnitude = _mm_andnot_ps (_mm_set1_ps (-0.0f), x);
    return _mm_movemask_ps (_mm_cmple_ps (magnitude, _mm_set1_ps (reducedLimit)));
}

// Bit n of the mask stands for lane n. Lanes whose bit is clear are recomputed with the standard
// functions, and the others keep their values.
void redoOutside (const float* x, int inside, int lanes, float* sine, float* cosine) noexcept
{
    for (int lane = 0; lane < lanes; ++lane)
    {
        if ((inside & (1 << lane)) == 0)
        {
            sine[lane] = std::sin (x[lane]);
            cosine[lane] = std::cos (x[lane]);
        }
    }
}

// Four bins of polarBins from k on.
inline void polarNarrow (const float* magnitudes, const float* phases, const float* jitter, __m128 sign, std::size_t k,
                         float* bins) noexcept
{
    const auto x = _mm_add_ps (_mm_loadu_ps (phases + k), _mm_mul_ps (sign, _mm_loadu_ps (jitter + k)));
    __m128 s, c;
    sineCosineNarrow (x, s, c);
    const auto inside = insideNarrow (x);

    // The reduction is not valid for these lanes, so all four go through memory and the ones
    // outside are replaced.
    if (inside != 0xf) [[unlikely]]
    {
        alignas (16) float xs[4], ss[4], cs[4];
        _mm_store_ps (xs, x);
        _mm_store_ps (ss, s);
        _mm_store_ps (cs, c);
        redoOutside (xs, inside, 4, ss, cs);
        s = _mm_load_ps (ss);
        c = _mm_load_ps (cs);
    }

    const auto m = _mm_loadu_ps (magnitudes + k);
    const auto re = _mm_mul_ps (m, c);
    const auto im = _mm_mul_ps (m, s);
    // Interleaves the parts as real, imaginary pairs: the low half holds bins k and k + 1, the
    // high half k + 2 and k + 3. That is why bin k starts at 2 * k.
    _mm_storeu_ps (bins + 2 * k, _mm_unpacklo_ps (re, im));
    _mm_storeu_ps (bins + 2 * k + 4, _mm_unpackhi_ps (re, im));
}

// The bins from k on of a stretch shorter than four, through padded lanes.
void polarTail (const float* magnitudes, const float* phases, const float* jitter, float jitterSign, std::size_t k,
                std::size_t last, float* bins) noexcept
{
    if (k >= last)
        return;

    // Needs at most three bins, which holds once the loop of four has ended. The padding lanes are
    // zero and so lie inside the reduction's range, and the last bins get the same polynomial as
    // the rest without reading or writing past the stretch.
    float m[4] {}, p[4] {}, q[4] {}, out[8];
    const auto count = last - k;

    for (std::size_t i = 0; i < count; ++i)
    {
        m[i] = magnitudes[k + i];
        p[i] = phases[k + i];
        q[i] = jitter[k + i];
    }

    polarNarrow (m, p, q, _mm_set1_ps (jitterSign), 0, out);

    // Copies just the real bins' pairs, so the slots from last on keep their values; the generator
    // clears the one at half itself.
    for (std::size_t i = 0; i < 2 * count; ++i)
        bins[2 * k + i] = out[i];
}

void polarBinsNarrow (const float* magnitudes, const float* phases, const float* jitter, float jitterSign,
                      std::size_t first, std::size_t last, float* bins) noexcept
{
    const auto sign = _mm_set1_ps (jitterSign);
    auto k = first;

    for (; k + 4 <= last; k += 4)
        polarNarrow (magnitudes, phases, jitter, sign, k, bins);

    polarTail (magnitudes, phases, jitter, jitterSign, k, last, bins);
}

void binMagnitudesNarrow (const float* bins, std::size_t first, std::size_t last, float* magnitudes) noexcept
{
    auto k = first;

    for (; k + 2 <= last; k += 2)
    {
        // Loads eight bytes, which is one bin's real and imaginary part, and widens both to
        // double.
        const auto a = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (bins + 2 * k))));
        const auto b = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (bins + 2 * k + 2))));
        const auto aa = _mm_mul_pd (a, a);
        const auto bb = _mm_mul_pd (b, b);
        // Regroups the squares so that each lane adds one bin's real and imaginary squares.
        const auto sums = _mm_add_pd (_mm_unpacklo_pd (aa, bb), _mm_unpackhi_pd (aa, bb));
        const auto m = _mm_cvtpd_ps (_mm_sqrt_pd (sums));
        _mm_storel_pi (reinterpret_cast<__m64*> (magnitudes + k), m);

        // A non-finite bin takes std::abs's own answer.
        if (_mm_movemask_ps (_mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), m), _mm_set1_ps (3.4028235e38f))) != 0xf)
            [[unlikely]]
        {
            magnitudes[k] = magnitudeOf (bins[2 * k], bins[2 * k + 1]);
            magnitudes[k + 1] = magnitudeOf (bins[2 * k + 2], bins[2 * k + 3]);
        }
    }

    for (; k < last; ++k)
        magnitudes[k] = magnitudeOf (bins[2 * k], bins[2 * k + 1]);
}

// The same steps as sineCosineNarrow on eight lanes. Multiplies and adds stay separate, because
// fused ones would round differently and the sound would then depend on the processor.
ZUNOR_SPECTRAL_AVX2 inline void sineCosineWide (__m256 x, __m256& sine, __m256& cosine) noexcept
{
    const auto quadrant = _mm256_cvtps_epi32 (_mm256_mul_ps (x, _mm256_set1_ps (twoOverPi)));
    const auto j = _mm256_cvtepi32_ps (quadrant);
    auto r = _mm256_sub_ps (x, _mm256_mul_ps (j, _mm256_set1_ps (halfPi1)));
    r = _mm256_sub_ps (r, _mm256_mul_ps (j, _mm256_set1_ps (halfPi2)));
    r = _mm256_sub_ps (r, _mm256_mul_ps (j, _mm256_set1_ps (halfPi3)));
    const auto r2 = _mm256_mul_ps (r, r);

    auto s = _mm256_add_ps (
        _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (sine3), r2), _mm256_set1_ps (sine2)), r2),
        _mm256_set1_ps (sine1));
    s = _mm256_add_ps (_mm256_mul_ps (_mm256_mul_ps (s, r2), r), r);

    auto c = _mm256_add_ps (
        _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_set1_ps (cosine3), r2), _mm256_set1_ps (cosine2)), r2),
        _mm256_set1_ps (cosine1));
    c = _mm256_mul_ps (c, _mm256_mul_ps (r2, r2));
    c = _mm256_sub_ps (c, _mm256_mul_ps (_mm256_set1_ps (0.5f), r2));
    c = _mm256_add_ps (c, _mm256_set1_ps (1.0f));

    const auto swap = _mm256_castsi256_ps (
        _mm256_cmpeq_epi32 (_mm256_and_si256 (quadrant, _mm256_set1_epi32 (1)), _mm256_set1_epi32 (1)));
    const auto sineSign = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_and_si256 (quadrant, _mm256_set1_epi32 (2)), 30));
    const auto cosineSign = _mm256_castsi256_ps (_mm256_slli_epi32 (
        _mm256_and_si256 (_mm256_add_epi32 (quadrant, _mm256_set1_epi32 (1)), _mm256_set1_epi32 (2)), 30));
    // The blend takes its second operand where the swap mask is set, so the cosine polynomial
    // supplies the sine in odd quadrants.
    sine = _mm256_xor_ps (_mm256_blendv_ps (s, c, swap), sineSign);
    cosine = _mm256_xor_ps (_mm256_blendv_ps (c, s, swap), cosineSign);
}

ZUNOR_SPECTRAL_AVX2 void polarBinsWide (const float* magnitudes, const float* phases, const float* jitter,
                                        float jitterSign, std::size_t first, std::size_t last, float* bins) noexcept
{
    const auto sign = _mm256_set1_ps (jitterSign);
    auto k = first;

    for (; k + 8 <= last; k += 8)
    {
        const auto x = _mm256_add_ps (_mm256_loadu_ps (phases + k), _mm256_mul_ps (sign, _mm256_loadu_ps (jitter + k)));
        __m256 s, c;
        sineCosineWide (x, s, c);
        const auto inside = _mm256_movemask_ps (
            _mm256_cmp_ps (_mm256_andnot_ps (_mm256_set1_ps (-0.0f), x), _mm256_set1_ps (reducedLimit), _CMP_LE_OQ));

        if (inside != 0xff) [[unlikely]]
        {
            alignas (32) float xs[8], ss[8], cs[8];
            _mm256_store_ps (xs, x);
            _mm256_store_ps (ss, s);
            _mm256_store_ps (cs, c);
            redoOutside (xs, inside, 8, ss, cs);
            s = _mm256_load_ps (ss);
            c = _mm256_load_ps (cs);
        }

        const auto m = _mm256_loadu_ps (magnitudes + k);
        const auto re = _mm256_mul_ps (m, c);
        const auto im = _mm256_mul_ps (m, s);
        // The unpacks work within each 128-bit half: low holds bins 0, 1, 4, 5 of the group and
        // high holds 2, 3, 6, 7. The two permutes below join the lower halves, then the upper
        // halves, to bring them back into order.
        const auto low = _mm256_unpacklo_ps (re, im);
        const auto high = _mm256_unpackhi_ps (re, im);
        _mm256_storeu_ps (bins + 2 * k, _mm256_permute2f128_ps (low, high, 0x20));
        _mm256_storeu_ps (bins + 2 * k + 8, _mm256_permute2f128_ps (low, high, 0x31));
    }

    // Up to seven bins remain: one group of four if there are enough, then the padded tail.
    polarBinsNarrow (magnitudes, phases, jitter, jitterSign, k, last, bins);
}

ZUNOR_SPECTRAL_AVX2 void binMagnitudesWide (const float* bins, std::size_t first, std::size_t last,
                                            float* magnitudes) noexcept
{
    auto k = first;

    for (; k + 4 <= last; k += 4)
    {
        const auto a = _mm256_cvtps_pd (_mm_loadu_ps (bins + 2 * k));
        const auto b = _mm256_cvtps_pd (_mm_loadu_ps (bins + 2 * k + 4));
        // Lanes (bin k, k + 2, k + 1, k + 3), put back in order.
        const auto sums = _mm256_hadd_pd (_mm256_mul_pd (a, a), _mm256_mul_pd (b, b));
        const auto m = _mm256_cvtpd_ps (_mm256_sqrt_pd (_mm256_permute4x64_pd (sums, 0xd8)));
        _mm_storeu_ps (magnitudes + k, m);

        if (_mm_movemask_ps (_mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), m), _mm_set1_ps (3.4028235e38f))) != 0xf)
            [[unlikely]]
        {
            // One non-finite lane sends all four bins through magnitudeOf; the finite ones come
            // out the same as before.
            for (std::size_t i = k; i < k + 4; ++i)
                magnitudes[i] = magnitudeOf (bins[2 * i], bins[2 * i + 1]);
        }
    }

    binMagnitudesNarrow (bins, k, last, magnitudes);
}

// Set during static initialisation and zero before that, so a call from another file's static
// initialiser may still see false and take the narrow path.
const bool wide = processorHasAvx2();
#endif
} // namespace

void binMagnitudes (const float* bins, std::size_t first, std::size_t last, float* magnitudes) noexcept
{
#if ZUNOR_SPECTRAL_WIDE
    if (wide)
        binMagnitudesWide (bins, first, last, magnitudes);
    else
        binMagnitudesNarrow (bins, first, last, magnitudes);
#else
    for (auto k = first; k < last; ++k)
        magnitudes[k] = magnitudeOf (bins[2 * k], bins[2 * k + 1]);
#endif
}

void windowedFrame (const float* source, std::size_t sourceSize, double readPosition, double halfPosition,
                    const float* window, std::size_t count, float* frame) noexcept
{
#if ZUNOR_SPECTRAL_WIDE
    // The wide reads take 32-bit indices.
    if (wide && sourceSize < (std::size_t { 1 } << 31))
    {
        windowedFrameWide (source, sourceSize, readPosition, halfPosition, window, count, frame);
        return;
    }
#endif

    windowedFrameNarrow (source, sourceSize, readPosition, halfPosition, window, 0, count, frame);
}

void shiftPositions (std::size_t first, std::size_t last, double ratio, double halfPosition, std::size_t* below,
                     double* fraction) noexcept
{
#if ZUNOR_SPECTRAL_WIDE
    // Positions that are read stay below halfPosition - 1, so this limit makes their whole parts
    // fit in 32 bits. A larger value takes the 64-bit scalar path.
    if (wide && halfPosition <= 0x1.0p30)
    {
        shiftPositionsWide (first, last, ratio, halfPosition, below, fraction);
        return;
    }
#endif

    shiftPositionsNarrow (first, last, ratio, halfPosition, below, fraction);
}

void polarBins (const float* magnitudes, const float* phases, const float* jitter, float jitterSign,
                std::size_t first, std::size_t last, float* bins) noexcept
{
#if ZUNOR_SPECTRAL_WIDE
    // Either path writes the pairs of bins first..last - 1 and leaves the others alone.
    if (wide)
        polarBinsWide (magnitudes, phases, jitter, jitterSign, first, last, bins);
    else
        polarBinsNarrow (magnitudes, phases, jitter, jitterSign, first, last, bins);
#else
    for (auto k = first; k < last; ++k)
    {
        float s, c;
        sineCosine (phases[k] + jitterSign * jitter[k], s, c);
        bins[2 * k] = magnitudes[k] * c;
        bins[2 * k + 1] = magnitudes[k] * s;
    }
#endif
}

void sineCosine (float x, float& sine, float& cosine) noexcept
{
#if ZUNOR_SPECTRAL_WIDE
    __m128 s, c;
    // Runs the polynomial with x in all four lanes and takes the lowest, so a single value agrees
    // with what polarBins computes for the same phase.
    sineCosineNarrow (_mm_set1_ps (x), s, c);
    sine = _mm_cvtss_f32 (s);
    cosine = _mm_cvtss_f32 (c);

    // On the SIMD build the block below is a fallback for an x beyond the reduction's range or a
    // NaN. Elsewhere this condition is compiled out and the block runs for every x.
    if ((insideNarrow (_mm_set1_ps (x)) & 1) == 0)
#endif
    {
        sine = std::sin (x);
        cosine = std::cos (x);
    }
}
} // namespace zunor::spectral
