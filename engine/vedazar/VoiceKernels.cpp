#include "engine/vedazar/VoiceKernels.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zunor::voice
{
// The index arithmetic of two phases at a time. Phases at or past 2^31
// cycles, and NaN, are read again one by one through lookupSine, so every
// result is exactly its own.
void tableSinesBaseline (float* out, const double* phase, std::size_t n, const ShepardSineTable& table) noexcept
{
#if defined(__SSE2__)
    const auto size = _mm_set1_pd (static_cast<double> (sineTableSize));
    const auto zero = _mm_setzero_pd();
    const auto one = _mm_set1_pd (1.0);
    const auto limit = _mm_set1_pd (0x1.0p31);
    const auto magnitude = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffff));
    int farMask = 0;

    // Table positions of two phases: the phase less its floor (the
    // truncation, one less where it rounded up), times the table size;
    // positions outside the table read entry 0.
    const auto position = [&] (const double* p)
    {
        const auto x = _mm_loadu_pd (p);
        farMask = (farMask << 2) | _mm_movemask_pd (_mm_cmpnlt_pd (_mm_and_pd (x, magnitude), limit));
        const auto t = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (x));
        const auto floor = _mm_sub_pd (t, _mm_and_pd (_mm_cmpgt_pd (t, x), one));
        const auto y = _mm_mul_pd (size, _mm_sub_pd (x, floor));
        return _mm_and_pd (y, _mm_and_pd (_mm_cmpge_pd (y, zero), _mm_cmplt_pd (y, size)));
    };

    for (std::size_t i = 0; i < n; i += 4)
    {
        farMask = 0;
        const auto x0 = position (phase + i);
        const auto x1 = position (phase + i + 2);
        _mm_storeu_ps (out + i, interpolateSineTable4 (table, x0, x1));

        // farMask holds phases i, i + 1 in bits 2, 3 and i + 2, i + 3 in bits 0, 1.
        if (farMask != 0)
            for (std::size_t j = 0; j < 4; ++j)
                if (! (std::abs (phase[i + j]) < 0x1.0p31))
                    out[i + j] = lookupSine (table, phase[i + j]);
    }
#else
    for (std::size_t i = 0; i < n; ++i)
        out[i] = lookupSine (table, phase[i]);
#endif
}

// Each component's frequency, base x 2^n, and its phase moved on by
// baseStep x 2^n, n being the whole octaves of its place x on the circle
// (x - positionFraction rounded); the phases before the step go to
// `previous` when it is given. Exactly the scalar forms; the SSE2 path
// needs every |x - positionFraction| well inside +-2^31 (true for places
// on the circle).
void advanceComponents (ComponentDoubles& frequency, ComponentDoubles& phase, double* previous,
                        const ComponentDoubles& x, double positionFraction, double baseFrequency, double baseStep,
                        bool onCircle) noexcept
{
#if defined(__SSE2__)
    if (onCircle)
    {
        const auto half = _mm_set1_pd (0.5);
        const auto one = _mm_set1_pd (1.0);
        const auto two = _mm_set1_pd (2.0);
        const auto zero = _mm_setzero_pd();
        const auto signBit = _mm_set1_pd (-0.0);
        const auto fractionOf = _mm_set1_pd (positionFraction);
        const auto exponentBias = _mm_set1_epi32 (1023);
        const auto base = _mm_set1_pd (baseFrequency);
        const auto stepBase = _mm_set1_pd (baseStep);
        int slow = 0;

        for (std::size_t k = 0; k < x.size(); k += 2)
        {
            // Rounds halves away from zero, as roundToLong does.
            const auto d = _mm_sub_pd (_mm_loadu_pd (x.data() + k), fractionOf);
            const auto t = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (d));
            const auto away = _mm_cmpge_pd (_mm_andnot_pd (signBit, _mm_sub_pd (d, t)), half);
            const auto awayStep = _mm_and_pd (away, _mm_or_pd (_mm_and_pd (d, signBit), one));
            const auto whole = _mm_cvttpd_epi32 (_mm_add_pd (t, awayStep));

            // 2^n from its exponent bits, as timesPowerOfTwo builds it.
            const auto biased = _mm_add_epi32 (whole, exponentBias);
            const auto scale = _mm_castsi128_pd (_mm_slli_epi64 (_mm_unpacklo_epi32 (biased, _mm_setzero_si128()), 52));
            _mm_storeu_pd (frequency.data() + k, _mm_mul_pd (base, scale));

            // wrapPhase: one subtraction for a sum in [1, 2), none inside (0, 1).
            const auto before = _mm_loadu_pd (phase.data() + k);

            if (previous != nullptr)
                _mm_storeu_pd (previous + k, before);

            const auto y = _mm_add_pd (before, _mm_mul_pd (stepBase, scale));
            const auto inside = _mm_and_pd (_mm_cmpgt_pd (y, zero), _mm_cmplt_pd (y, one));
            const auto above = _mm_and_pd (_mm_cmpge_pd (y, one), _mm_cmplt_pd (y, two));
            _mm_storeu_pd (phase.data() + k, _mm_sub_pd (y, _mm_and_pd (above, one)));
            slow |= (_mm_movemask_pd (_mm_or_pd (inside, above)) ^ 3) << k;
        }

        // The rest (0, NaN, far out) take the full reduction from their sum.
        if (slow != 0)
            for (std::size_t k = 0; k < x.size(); ++k)
                if ((slow >> k) & 1)
                    phase[k] = fraction (phase[k]);

        return;
    }
#else
    std::ignore = onCircle;
#endif

    for (std::size_t k = 0; k < x.size(); ++k)
    {
        if (previous != nullptr)
            previous[k] = phase[k];

        const auto wholeOctaves = static_cast<int> (roundToLong (x[k] - positionFraction));
        frequency[k] = timesPowerOfTwo (baseFrequency, wholeOctaves);
        phase[k] = wrapPhase (phase[k] + timesPowerOfTwo (baseStep, wholeOctaves));
    }
}

std::atomic<bool> useTableHarmonics { false };
std::atomic<bool> usePerSampleGains { false };

#if ZUNOR_WIDE_KERNELS
// The passes above four doubles at a time. Every value comes from the
// same operations (no fused multiply-adds), so both forms give the same
// bits; floor and truncation are single rounding instructions here.

// Set at start-up; tests switch it between renders. Relaxed: a plain load.
std::atomic<bool> useWidePasses { processorHasAvx2() };

ZUNOR_AVX2_KERNEL void tableSinesWide (float* out, const double* phase, std::size_t n,
                                       const ShepardSineTable& table) noexcept
{
    const auto size = _mm256_set1_pd (static_cast<double> (sineTableSize));
    const auto zero = _mm256_setzero_pd();
    const auto limit = _mm256_set1_pd (0x1.0p31);
    const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));

    for (std::size_t i = 0; i < n; i += 4)
    {
        const auto x = _mm256_loadu_pd (phase + i);
        const auto far = _mm256_movemask_pd (_mm256_cmp_pd (_mm256_and_pd (x, magnitude), limit, _CMP_NLT_UQ));
        const auto floor = _mm256_round_pd (x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        auto y = _mm256_mul_pd (size, _mm256_sub_pd (x, floor));
        const auto inTable = _mm256_and_pd (_mm256_cmp_pd (y, zero, _CMP_GE_OQ), _mm256_cmp_pd (y, size, _CMP_LT_OQ));
        y = _mm256_and_pd (y, inTable);

        _mm_storeu_ps (out + i, interpolateSineTableWide (table, y));

        if (far != 0)
            for (std::size_t j = 0; j < 4; ++j)
                if (((far >> j) & 1) != 0)
                    out[i + j] = lookupSine (table, phase[i + j]);
    }
}

// advanceComponents on the circle, four components per step.
ZUNOR_AVX2_KERNEL void advanceComponentsWide (ComponentDoubles& frequency, ComponentDoubles& phase,
                                              double* previous, const ComponentDoubles& x,
                                              double positionFraction, double baseFrequency,
                                              double baseStep) noexcept
{
    const auto half = _mm256_set1_pd (0.5);
    const auto one = _mm256_set1_pd (1.0);
    const auto two = _mm256_set1_pd (2.0);
    const auto zero = _mm256_setzero_pd();
    const auto signBit = _mm256_set1_pd (-0.0);
    const auto roundingShift = _mm256_set1_pd (0x1.8p52);
    const auto fractionOf = _mm256_set1_pd (positionFraction);
    const auto exponentBias = _mm256_set1_epi64x (1023);
    const auto base = _mm256_set1_pd (baseFrequency);
    const auto stepBase = _mm256_set1_pd (baseStep);
    int slow = 0;

    for (std::size_t k = 0; k < x.size(); k += 4)
    {
        // The nearest whole number n of d, ties to even, in the low bits of
        // d + 1.5 x 2^52 (|d| is far below 2^51). roundToLong takes halves
        // away from zero instead, so a lane exactly halfway takes that way.
        const auto d = _mm256_sub_pd (_mm256_loadu_pd (x.data() + k), fractionOf);
        auto shifted = _mm256_add_pd (d, roundingShift);
        const auto nearest = _mm256_sub_pd (shifted, roundingShift);

        if (_mm256_movemask_pd (_mm256_cmp_pd (_mm256_andnot_pd (signBit, _mm256_sub_pd (d, nearest)), half, _CMP_EQ_OQ))
            != 0)
        {
            const auto t = _mm256_round_pd (d, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            const auto away = _mm256_cmp_pd (_mm256_andnot_pd (signBit, _mm256_sub_pd (d, t)), half, _CMP_GE_OQ);
            const auto awayStep = _mm256_and_pd (away, _mm256_or_pd (_mm256_and_pd (d, signBit), one));
            shifted = _mm256_add_pd (_mm256_add_pd (t, awayStep), roundingShift);
        }

        // 2^n from its exponent bits, n + 1023 shifted into place; the bits
        // above the exponent field (the shift's own) are shifted out.
        const auto biased = _mm256_add_epi64 (_mm256_castpd_si256 (shifted), exponentBias);
        const auto scale = _mm256_castsi256_pd (_mm256_slli_epi64 (biased, 52));
        _mm256_storeu_pd (frequency.data() + k, _mm256_mul_pd (base, scale));

        const auto before = _mm256_loadu_pd (phase.data() + k);

        if (previous != nullptr)
            _mm256_storeu_pd (previous + k, before);

        // wrapPhase: one subtraction from 1 up, none inside (0, 1); the rest
        // (0, from 2 up, NaN) take the full reduction, which gives the same
        // for a sum less 1 as for the sum itself.
        const auto y = _mm256_add_pd (before, _mm256_mul_pd (stepBase, scale));
        const auto above = _mm256_cmp_pd (y, one, _CMP_GE_OQ);
        const auto usual = _mm256_and_pd (_mm256_cmp_pd (y, zero, _CMP_GT_OQ), _mm256_cmp_pd (y, two, _CMP_LT_OQ));
        _mm256_storeu_pd (phase.data() + k, _mm256_sub_pd (y, _mm256_and_pd (above, one)));
        slow |= (_mm256_movemask_pd (usual) ^ 15) << k;
    }

    if (slow != 0)
        for (std::size_t k = 0; k < x.size(); ++k)
            if ((slow >> k) & 1)
                phase[k] = fraction (phase[k]);
}

// The components' places on the circle (k + position, less a circle past
// its end), their offsets from the window centre and those over the half
// width, four per step; returns windowMask of the ratios. Only for a
// position on the circle.
ZUNOR_AVX2_KERNEL std::uint32_t placeComponentsWide (ComponentDoubles& circlePosition,
                                                     ComponentDoubles& offset, ComponentDoubles& ratio,
                                                     double position, double centreOctave,
                                                     double halfWidth) noexcept
{
    const auto circle = _mm256_set1_pd (circleOctaves);
    const auto travel = _mm256_set1_pd (position);
    const auto centre = _mm256_set1_pd (centreOctave);
    const auto width = _mm256_set1_pd (halfWidth);
    const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));
    const auto one = _mm256_set1_pd (1.0);
    auto index = _mm256_setr_pd (0.0, 1.0, 2.0, 3.0);
    std::uint32_t mask = 0;

    for (std::size_t k = 0; k < circlePosition.size(); k += 4)
    {
        const auto x = _mm256_add_pd (index, travel);
        const auto place = _mm256_sub_pd (x, _mm256_and_pd (_mm256_cmp_pd (x, circle, _CMP_GE_OQ), circle));
        const auto o = _mm256_sub_pd (place, centre);
        const auto r = _mm256_div_pd (o, width);
        _mm256_storeu_pd (circlePosition.data() + k, place);
        _mm256_storeu_pd (offset.data() + k, o);
        _mm256_storeu_pd (ratio.data() + k, r);
        const auto outside = _mm256_cmp_pd (_mm256_and_pd (r, magnitude), one, _CMP_GE_OQ);
        mask |= static_cast<std::uint32_t> (_mm256_movemask_pd (outside) ^ 15) << k;
        index = _mm256_add_pd (index, _mm256_set1_pd (4.0));
    }

    return mask;
}

namespace
{
    // { a, a, b, b }.
    ZUNOR_AVX2_KERNEL inline __m256d pairOfPairs (double a, double b) noexcept
    {
        return _mm256_setr_pd (a, a, b, b);
    }

    // Two frames { left i, left i + 1, right i, right i + 1 } interpolated
    // at the fractions { f, f, g, g } as a + (b - a) f in double, the way
    // sampleTextureChannel interpolates: { left, right } of the first frame
    // then of the second.
    ZUNOR_AVX2_KERNEL inline __m128 interpolateFrames (__m128 first, __m128 second, __m256d f) noexcept
    {
        const auto a = _mm256_cvtps_pd (_mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0)));
        const auto b = _mm256_cvtps_pd (_mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1)));
        return _mm256_cvtpd_ps (_mm256_add_pd (a, _mm256_mul_pd (_mm256_sub_pd (b, a), f)));
    }
} // namespace

// Both grains of a component read between two levels of a bracket, as
// readTextureFramePair4 reads each level and the blend mixes them: the
// lower level in the first two lanes, the upper in the last two, all
// four located at once. Only for two sounding levels that do not loop
// circularly; returns false (and leaves `blended`) where a lane lies
// in a seam fade, far out or is not finite, which the pairwise reads
// then handle.
ZUNOR_AVX2_KERNEL bool readBracketWide (__m128& blended, const TextureLevelView& lower,
                                        const TextureLevelView& upper, const std::array<double, 2>& where,
                                        int ahead, float blend) noexcept
{
    const auto zero = _mm256_setzero_pd();
    const auto one = _mm256_set1_pd (1.0);
    const auto magnitude = _mm256_castsi256_pd (_mm256_set1_epi64x (0x7fffffffffffffff));

    const auto p = _mm256_broadcast_pd (reinterpret_cast<const __m128d*> (where.data()));
    const auto regionBase = pairOfPairs (lower.regionBase, upper.regionBase);
    auto c = _mm256_sub_pd (_mm256_mul_pd (pairOfPairs (lower.lastIndex, upper.lastIndex), p), regionBase);
    const auto loopLimit = pairOfPairs (lower.inLoopLimit, upper.inLoopLimit);
    const auto inLoop = _mm256_and_pd (_mm256_cmp_pd (c, zero, _CMP_GT_OQ), _mm256_cmp_pd (c, loopLimit, _CMP_LT_OQ));

    if (_mm256_movemask_pd (inLoop) != 15)
    {
        const auto d = pairOfPairs (lower.regionLength, upper.regionLength);
        const auto q = _mm256_div_pd (c, d);

        const auto far = _mm256_cmp_pd (_mm256_and_pd (q, magnitude), _mm256_set1_pd (0x1.0p31), _CMP_NLT_UQ);

        if (_mm256_movemask_pd (far) != 0)
            return false;

        const auto floor = _mm256_round_pd (q, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const auto wrapped = _mm256_sub_pd (c, _mm256_mul_pd (floor, d));
        c = _mm256_blendv_pd (wrapped, c, inLoop);
    }

    if (_mm256_movemask_pd (_mm256_cmp_pd (c, pairOfPairs (lower.seamFrom, upper.seamFrom), _CMP_GT_OQ)) != 0)
        return false;

    const auto x = _mm256_add_pd (c, regionBase);
    const auto index = _mm256_cvttpd_epi32 (_mm256_min_pd (_mm256_max_pd (x, zero),
                                                           pairOfPairs (lower.lastPairIndex, upper.lastPairIndex)));
    const auto fraction = _mm256_min_pd (one, _mm256_max_pd (zero, _mm256_sub_pd (x, _mm256_cvtepi32_pd (index))));

    const std::array<int, 4> at { _mm_cvtsi128_si32 (index), _mm_extract_epi32 (index, 1),
                                  _mm_extract_epi32 (index, 2), _mm_extract_epi32 (index, 3) };
    const std::array<const TextureLevelView*, 4> levelOf { &lower, &lower, &upper, &upper };

    if (ahead != 0)
    {
        // A hint only, as readTextureFramePair4 gives it.
        for (std::size_t i = 0; i < 4; ++i)
            for (const auto* channel : levelOf[i]->channels)
                __builtin_prefetch (reinterpret_cast<const void*> (
                    reinterpret_cast<std::uintptr_t> (channel)
                    + static_cast<std::uintptr_t> (static_cast<std::intptr_t> (at[i] + ahead)
                                                   * static_cast<std::intptr_t> (sizeof (float)))));
    }

    // { left i, left i + 1, right i, right i + 1 } of each lane's level.
    const auto samplesAt = [&] (std::size_t lane) noexcept {
        const auto& channels = levelOf[lane]->channels;
        const auto low = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (channels[0] + at[lane]));
        return _mm_loadh_pi (low, reinterpret_cast<const __m64*> (channels[1] + at[lane]));
    };

    const auto low = interpolateFrames (samplesAt (0), samplesAt (1), _mm256_permute4x64_pd (fraction, 0x50));
    const auto high = interpolateFrames (samplesAt (2), samplesAt (3), _mm256_permute4x64_pd (fraction, 0xfa));
    blended = _mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (high, low), _mm_set1_ps (blend)));
    return true;
}
#endif

} // namespace zunor::voice

namespace zunor
{
void selectTableHarmonics (bool wanted) noexcept
{
    voice::useTableHarmonics.store (wanted, std::memory_order_relaxed);
}

void selectPerSampleGains (bool wanted) noexcept
{
    voice::usePerSampleGains.store (wanted, std::memory_order_relaxed);
}

bool selectWideVoicePasses (bool wanted) noexcept
{
#if ZUNOR_WIDE_KERNELS
    const auto wide = wanted && processorHasAvx2();
    voice::useWidePasses.store (wide, std::memory_order_relaxed);
    return wide;
#else
    std::ignore = wanted;
    return false;
#endif
}
} // namespace zunor
