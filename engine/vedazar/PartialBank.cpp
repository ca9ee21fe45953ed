#include "engine/vedazar/PartialBank.h"
#include "engine/vedazar/PartialShape.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace zunor
{
namespace
{
    using partials::airTimbre;
    using partials::bellTimbre;
    using partials::choirTimbre;
    using partials::partialNumbers;
    using partials::stringsTimbre;
    constexpr std::uint64_t shapeInterval = 32;
    constexpr double lnTwoOver1200 = 0.0005776226504666211; // one cent as a natural-log step
    constexpr double pi = 3.14159265358979323846;

    // Bell shimmer rates in cycles per second, 1 / (0.31 i + 1.7).
    constexpr auto shimmerRate = []
    {
        std::array<double, bellPartialCount> rates {};

        for (int i = 0; i < bellPartialCount; ++i)
            rates[static_cast<size_t> (i)] = 1.0 / (0.31 * i + 1.7);

        return rates;
    }();

    std::uint32_t stepNoise (std::uint32_t& state) noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    // Through a signed 64-bit value (exact for any 32-bit x): a plain scalar
    // conversion, where an unsigned one gets a slower vector form.
    double unitBipolar (std::uint32_t x) noexcept
    {
        return static_cast<double> (static_cast<std::int64_t> (x)) * 0x1.0p-31 - 1.0;
    }

    double fraction (double x) noexcept
    {
        return x - std::floor (x);
    }

    void shapeBand (PartialBankState& bank, double f0, double fs, float harmonics) noexcept
    {
        const auto fc = f0 > 0.4 * fs ? 0.4 * fs : std::max (f0, 20.0);
        const auto q = 9.0 * harmonics + 0.8;
        const auto g = std::tan (pi * fc / fs);
        const auto a1 = 1.0 / (1.0 + g * (1.0 / q + g));
        const auto a2 = g * a1;
        const auto a3 = g * a2;
        bank.bandCoefficients = { static_cast<float> (a1), static_cast<float> (a2), static_cast<float> (a3) };
        bank.bandGain = static_cast<float> (0.5 * std::sqrt (fs / (fc * q)));
    }

    float bandSample (PartialBankState& bank, std::size_t first, std::size_t second) noexcept
    {
        const auto [a1, a2, a3] = bank.bandCoefficients;
        auto& s1 = bank.bandState[first];
        auto& s2 = bank.bandState[second];
        const auto u = static_cast<float> (unitBipolar (stepNoise (bank.noiseState)));
        const auto e = u - s2;
        const auto band = a2 * e + a1 * s1;
        const auto low = a2 * s1 + s2 + a3 * e;
        s1 = 2.0f * band - s1;
        s2 = 2.0f * low - s2;
        return band * bank.bandGain;
    }

    // The per-partial passes below work on two doubles at a time with SSE2
    // (the x86-64 baseline). They need compares and selects, which the
    // compiler leaves as branches when it vectorises plain code; the scalar
    // versions after #else compute the same values.
#if defined(__SSE2__)
    // x - floor (x) for n values (n even), as fraction() computes it for every
    // input, signed zeros, infinities and NaN included. Phases of partials sit
    // in [0, 2^31), where floor is the truncation to a 32-bit whole number
    // (NaN stays NaN through it; adding 0 turns a -0 result into +0). Elsewhere
    // adding and removing 2^52 rounds a smaller magnitude to a whole number,
    // one step down where that rounded up; larger magnitudes are whole already.
    void wrapToCycles (double* x, std::size_t n) noexcept
    {
        const auto zero = _mm_setzero_pd();
        const auto truncatable = _mm_set1_pd (0x1.0p31);
        const auto wholeFrom = _mm_set1_pd (0x1.0p52);
        const auto signBit = _mm_set1_pd (-0.0);
        const auto one = _mm_set1_pd (1.0);

        for (std::size_t i = 0; i < n; i += 2)
        {
            const auto v = _mm_loadu_pd (x + i);
            const auto inRange = _mm_and_pd (_mm_cmpnlt_pd (v, zero), _mm_cmpnge_pd (v, truncatable));

            if (_mm_movemask_pd (inRange) == 3)
            {
                const auto whole = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (v));
                _mm_storeu_pd (x + i, _mm_add_pd (_mm_sub_pd (v, whole), zero));
                continue;
            }

            const auto sign = _mm_and_pd (v, signBit);
            const auto shift = _mm_or_pd (wholeFrom, sign);
            const auto rounded = _mm_sub_pd (_mm_add_pd (v, shift), shift);
            const auto whole = _mm_sub_pd (rounded, _mm_and_pd (_mm_cmpgt_pd (rounded, v), one));
            const auto signedWhole = _mm_or_pd (_mm_andnot_pd (signBit, whole), sign);
            const auto small = _mm_cmplt_pd (_mm_andnot_pd (signBit, v), wholeFrom);
            const auto floorOfV = _mm_or_pd (_mm_and_pd (small, signedWhole), _mm_andnot_pd (small, v));
            _mm_storeu_pd (x + i, _mm_sub_pd (v, floorOfV));
        }
    }

    // lookupSineOfFraction of n cycle fractions (n a multiple of 4), four at a
    // time: out-of-table and NaN positions read entry 0 at offset 0.
    void tableSines (float* out, const double* fractions, std::size_t n, const ShepardSineTable& sine) noexcept
    {
        const auto size = _mm_set1_pd (static_cast<double> (sineTableSize));
        const auto zero = _mm_setzero_pd();

        const auto position = [&] (const double* f)
        {
            const auto x = _mm_mul_pd (size, _mm_loadu_pd (f));
            return _mm_and_pd (x, _mm_and_pd (_mm_cmpge_pd (x, zero), _mm_cmplt_pd (x, size)));
        };

        for (std::size_t i = 0; i < n; i += 4)
            _mm_storeu_ps (out + i, interpolateSineTable4 (sine, position (fractions + i), position (fractions + i + 2)));
    }

    // Bit i set where position i (n even, at most 32) has left [entry, entry + 1); NaN has.
    std::uint32_t leftTheirEntries (const double* position, const double* entry, std::size_t n) noexcept
    {
        const auto one = _mm_set1_pd (1.0);
        std::uint32_t outside = 0;

        for (std::size_t i = 0; i < n; i += 2)
        {
            const auto x = _mm_loadu_pd (position + i);
            const auto e = _mm_loadu_pd (entry + i);
            const auto inside = _mm_and_pd (_mm_cmpge_pd (x, e), _mm_cmplt_pd (x, _mm_add_pd (e, one)));
            outside |= static_cast<std::uint32_t> (_mm_movemask_pd (inside) ^ 3) << i;
        }

        return outside;
    }
#else
    void wrapToCycles (double* x, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            x[i] = fraction (x[i]);
    }

    void tableSines (float* out, const double* fractions, std::size_t n, const ShepardSineTable& sine) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = lookupSineOfFraction (sine, fractions[i]);
    }

    std::uint32_t leftTheirEntries (const double* position, const double* entry, std::size_t n) noexcept
    {
        std::uint32_t outside = 0;

        for (std::size_t i = 0; i < n; ++i)
            if (! (position[i] >= entry[i] && position[i] < entry[i] + 1.0))
                outside |= 1u << i;

        return outside;
    }
#endif

    // Brings the strings drift up to this sample's clock: a jump in the
    // counter or a new rate means the stored positions are stale, and they are
    // set afresh from the clock (with entries no position lies in, so every
    // partial reads the table). Returns true then; otherwise the positions
    // still need their one step.
    bool prepareDrift (PartialBankState& bank, int componentIndex, double fs, double clock) noexcept
    {
        constexpr auto size = static_cast<double> (sineTableSize);
        const auto resync = bank.driftNextCounter != bank.sampleCounter || bank.driftRate != fs;

        if (bank.driftRate != fs)
        {
            for (int i = 0; i < partialCount; ++i)
                bank.driftStep[static_cast<size_t> (i)] = size / ((0.19 * i + 4.7) * fs);

            bank.driftRate = fs;
        }

        bank.driftNextCounter = bank.sampleCounter + 1;

        if (resync)
        {
            const auto driftOffset = 0.37 * componentIndex;

            for (int i = 0; i < partialCount; ++i)
            {
                const auto index = static_cast<size_t> (i);
                bank.driftPosition[index] = size * fraction (clock / ((0.19 * i + 4.7) * fs) + driftOffset + 0.13 * i);
                bank.driftEntry[index] = -1.0;
                bank.driftEnd[index] = 0.0;
            }
        }

        return resync;
    }

    // The table segment for a drift position that has left its entry.
    void refreshDriftEntry (PartialBankState& bank, std::size_t index, const ShepardSineTable& sine) noexcept
    {
        constexpr auto size = static_cast<double> (sineTableSize);
        auto& position = bank.driftPosition[index];

        if (! (position < size))
            position = size * fraction (position / size);

        // As lookupSine: a position outside the table (rounding, NaN) reads entry 0.
        if (! (position >= 0.0 && position < size))
            position = 0.0;

        const auto e = static_cast<std::int32_t> (position);
        bank.driftEntry[index] = static_cast<double> (e);
        bank.driftEnd[index] = static_cast<double> (e) + 1.0;
        bank.driftBase[index] = sine[static_cast<size_t> (e)];
        bank.driftSlope[index] = sine[static_cast<size_t> (e + 1)] - bank.driftBase[index];
    }

    // exp(v) to fifth order, the terms paired so that fewer of the steps wait
    // on each other: (1 + v) + v^2 ((1/2 + v/6) + v^2 (1/24 + v/120)).
    double driftExp (double v) noexcept
    {
        const auto v2 = v * v;
        return (1.0 + v) + v2 * ((0.5 + v * (1.0 / 6.0)) + v2 * (1.0 / 24.0 + v * (1.0 / 120.0)));
    }

    // Steps the strings drift of every partial by one sample and returns the
    // pitch factor exp(v) of each, v being the drift sine in natural-log units.
    void driftFactors (std::array<double, partialCount>& factor, PartialBankState& bank, int componentIndex,
                       double fs, float motion, double clock, const ShepardSineTable& sine) noexcept
    {
        auto& x = bank.driftPosition;
        auto& entry = bank.driftEntry;

        if (! prepareDrift (bank, componentIndex, fs, clock))
            for (int i = 0; i < partialCount; ++i)
                x[static_cast<size_t> (i)] += bank.driftStep[static_cast<size_t> (i)];

        // A position moves on to the next table entry only every few dozen
        // samples, so the table is read only for the partials that moved.
        for (auto moved = leftTheirEntries (x.data(), entry.data(), partialCount); moved != 0; moved &= moved - 1)
            refreshDriftEntry (bank, static_cast<size_t> (std::countr_zero (moved)), sine);

        std::array<float, partialCount> driftSine;

        for (int i = 0; i < partialCount; ++i)
        {
            const auto index = static_cast<size_t> (i);
            driftSine[index] = bank.driftBase[index] + static_cast<float> (x[index] - entry[index]) * bank.driftSlope[index];
        }

        // exp(v) to fifth order: a few cents of slow pitch wander per partial.
        const auto driftScale = (5.0 * motion + 3.0) * lnTwoOver1200;

        for (int i = 0; i < partialCount; ++i)
        {
            const auto index = static_cast<size_t> (i);
            factor[index] = driftExp (static_cast<double> (driftSine[index]) * driftScale);
        }
    }

    // The sample compiled once per timbre, as passes over the partials: phase
    // steps, phase wrap, table reads, then the sums. Partials from
    // soundingPartials on have amplitude 0: their phases still run, but their
    // terms would add exactly 0 to the sums, so they get no sine.
    template <int timbre>
    std::pair<float, float> samplePartials (PartialBankState& bank, int componentIndex, double f0, double fs,
                                            float motion, double clock, const ShepardSineTable& sine,
                                            const float* toLeft, const float* toRight) noexcept
    {
        constexpr auto count = static_cast<std::size_t> (timbre == bellTimbre ? bellPartialCount : partialCount);
        const auto perSample = 1.0 / fs;
        const auto fundamentalStep = f0 * perSample;
        std::array<double, count> step;

        if constexpr (timbre == stringsTimbre)
        {
            driftFactors (step, bank, componentIndex, fs, motion, clock, sine);

            for (std::size_t i = 0; i < count; ++i)
                step[i] = partialNumbers[i] * fundamentalStep * step[i];
        }
        else if constexpr (timbre == bellTimbre)
        {
            for (std::size_t i = 0; i < count; ++i)
                step[i] = bellRatios[i] * fundamentalStep;
        }
        else
        {
            for (std::size_t i = 0; i < count; ++i)
                step[i] = partialNumbers[i] * fundamentalStep;
        }

        for (std::size_t i = 0; i < count; ++i)
            bank.phase[i] += step[i];

        wrapToCycles (bank.phase.data(), count);

        // Sines in blocks of four; the last block may hold silent partials.
        const auto sounding = static_cast<std::size_t> (std::clamp (bank.soundingPartials, 0, static_cast<std::int32_t> (count)));
        const auto used = (sounding + 3) / 4 * 4;
        std::array<float, count> y;
        tableSines (y.data(), bank.phase.data(), used, sine);

        if constexpr (timbre == bellTimbre)
        {
            const auto seconds = clock * perSample;
            std::array<double, count> shimmerPhase;

            for (std::size_t i = 0; i < count; ++i)
                shimmerPhase[i] = seconds * shimmerRate[i] + 0.29 * static_cast<double> (i);

            wrapToCycles (shimmerPhase.data(), used);
            std::array<float, count> shimmerSine;
            tableSines (shimmerSine.data(), shimmerPhase.data(), used, sine);

            for (std::size_t i = 0; i < used; ++i)
                y[i] = (0.7f + 0.3f * shimmerSine[i]) * y[i] * bank.amplitude[i];
        }
        else
        {
            for (std::size_t i = 0; i < used; ++i)
                y[i] *= bank.amplitude[i];
        }

        if constexpr (timbre == stringsTimbre)
        {
            std::array<float, count> leftTerm;
            std::array<float, count> rightTerm;

            for (std::size_t i = 0; i < used; ++i)
            {
                leftTerm[i] = toLeft[i] * y[i];
                rightTerm[i] = toRight[i] * y[i];
            }

            // Four running sums, partial i in sum i mod 4, as a four-wide
            // kernel keeps them; the silent partials of the last block add 0.
            std::array<float, 4> left {};
            std::array<float, 4> right {};

            for (std::size_t block = 0; block < used; block += 4)
                for (std::size_t k = 0; k < 4; ++k)
                {
                    left[k] += leftTerm[block + k];
                    right[k] += rightTerm[block + k];
                }

            return { (left[0] + left[2]) + (left[1] + left[3]), (right[0] + right[2]) + (right[1] + right[3]) };
        }
        else
        {
            // Unpanned: both channels hold the same sum.
            float sum = 0.0f;

            for (std::size_t i = 0; i < sounding; ++i)
                sum += y[i];

            return { sum, sum };
        }
    }

#if ZUNOR_WIDE_KERNELS
    // The same sample four partials at a time with AVX2, in walks over the
    // partials: drift positions, drift factors with the phase steps and their
    // wrap, then sines and sums. Each value is computed by the same
    // operations as above (no fused multiply-adds), so the two give the same
    // bits; floor is a single rounding instruction here.

    ZUNOR_AVX2_KERNEL inline __m256d wrapToCycles4 (__m256d x) noexcept
    {
        return _mm256_sub_pd (x, _mm256_round_pd (x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
    }

    // lookupSineOfFraction of four cycle fractions from wrapToCycles4, which
    // are never negative: 0 <= f <= 1 or NaN, so the one test x < 4096 sends
    // both the top end and NaN to entry 0 at offset 0.
    ZUNOR_AVX2_KERNEL inline __m128 tableSines4 (__m256d fractions, const ShepardSineTable& sine) noexcept
    {
        const auto size = _mm256_set1_pd (static_cast<double> (sineTableSize));
        const auto x = _mm256_mul_pd (size, fractions);
        return interpolateSineTableWide (sine, _mm256_and_pd (x, _mm256_cmp_pd (x, size, _CMP_LT_OQ)));
    }

    // Steps the drift positions of all partials (unless they were just set
    // from the clock) and gives the table segments to those that left their
    // entries, as driftFactors does. While the rate is positive the positions
    // only move up, and each sits at or above its entry once it has one (a
    // resync leaves them above the -1 it marks), so the one test against the
    // entry's end finds them all.
    ZUNOR_AVX2_KERNEL inline void stepDriftPositions4 (PartialBankState& bank, bool resync, const ShepardSineTable& sine) noexcept
    {
        const auto upwards = bank.driftRate > 0.0;
        std::uint32_t moved = 0;

        for (std::size_t i = 0; i < partialCount; i += 4)
        {
            auto x = _mm256_loadu_pd (bank.driftPosition.data() + i);

            if (! resync)
            {
                x = _mm256_add_pd (x, _mm256_loadu_pd (bank.driftStep.data() + i));
                _mm256_storeu_pd (bank.driftPosition.data() + i, x);
            }

            auto inside = _mm256_cmp_pd (x, _mm256_loadu_pd (bank.driftEnd.data() + i), _CMP_LT_OQ);

            if (! upwards)
                inside = _mm256_and_pd (inside, _mm256_cmp_pd (x, _mm256_loadu_pd (bank.driftEntry.data() + i), _CMP_GE_OQ));

            moved |= static_cast<std::uint32_t> (_mm256_movemask_pd (inside) ^ 15) << i;
        }

        for (; moved != 0; moved &= moved - 1)
            refreshDriftEntry (bank, static_cast<std::size_t> (std::countr_zero (moved)), sine);
    }

    // The drift pitch factors of partials i..i+3 from their stepped positions.
    ZUNOR_AVX2_KERNEL inline __m256d driftFactors4 (const PartialBankState& bank, std::size_t i, __m256d driftScale) noexcept
    {
        const auto x = _mm256_loadu_pd (bank.driftPosition.data() + i);
        const auto e = _mm256_loadu_pd (bank.driftEntry.data() + i);
        const auto driftSine = _mm_add_ps (_mm_loadu_ps (bank.driftBase.data() + i),
                                           _mm_mul_ps (_mm256_cvtpd_ps (_mm256_sub_pd (x, e)), _mm_loadu_ps (bank.driftSlope.data() + i)));
        // driftExp, four at a time.
        const auto v = _mm256_mul_pd (_mm256_cvtps_pd (driftSine), driftScale);
        const auto v2 = _mm256_mul_pd (v, v);
        const auto high = _mm256_add_pd (_mm256_set1_pd (1.0 / 24.0), _mm256_mul_pd (v, _mm256_set1_pd (1.0 / 120.0)));
        const auto middle = _mm256_add_pd (_mm256_set1_pd (0.5), _mm256_mul_pd (v, _mm256_set1_pd (1.0 / 6.0)));
        const auto upper = _mm256_add_pd (middle, _mm256_mul_pd (v2, high));
        return _mm256_add_pd (_mm256_add_pd (_mm256_set1_pd (1.0), v), _mm256_mul_pd (v2, upper));
    }

    constexpr auto shimmerOffset = []
    {
        std::array<double, bellPartialCount> offsets {};

        for (int i = 0; i < bellPartialCount; ++i)
            offsets[static_cast<size_t> (i)] = 0.29 * static_cast<double> (i);

        return offsets;
    }();

    template <int timbre>
    ZUNOR_AVX2_KERNEL inline std::pair<float, float> samplePartialsWide (PartialBankState& bank, int componentIndex, double f0,
                                                                         double fs, float motion, double clock,
                                                                         const ShepardSineTable& sine, const float* toLeft,
                                                                         const float* toRight) noexcept
    {
        constexpr auto count = static_cast<std::size_t> (timbre == bellTimbre ? bellPartialCount : partialCount);
        const auto perSample = 1.0 / fs;
        const auto fundamentalStep = _mm256_set1_pd (f0 * perSample);
        const auto sounding = static_cast<std::size_t> (std::clamp (bank.soundingPartials, 0, static_cast<std::int32_t> (count)));
        const auto used = (sounding + 3) / 4 * 4;

        auto driftScale = _mm256_setzero_pd();
        auto seconds = _mm256_setzero_pd();

        if constexpr (timbre == stringsTimbre)
        {
            stepDriftPositions4 (bank, prepareDrift (bank, componentIndex, fs, clock), sine);
            driftScale = _mm256_set1_pd ((5.0 * motion + 3.0) * lnTwoOver1200);
        }
        else if constexpr (timbre == bellTimbre)
        {
            seconds = _mm256_set1_pd (clock * perSample);
        }

        for (std::size_t i = 0; i < count; i += 4)
        {
            __m256d step;

            if constexpr (timbre == stringsTimbre)
                step = _mm256_mul_pd (_mm256_mul_pd (_mm256_loadu_pd (partialNumbers.data() + i), fundamentalStep),
                                      driftFactors4 (bank, i, driftScale));
            else if constexpr (timbre == bellTimbre)
                step = _mm256_mul_pd (_mm256_loadu_pd (bellRatios.data() + i), fundamentalStep);
            else
                step = _mm256_mul_pd (_mm256_loadu_pd (partialNumbers.data() + i), fundamentalStep);

            _mm256_storeu_pd (bank.phase.data() + i, wrapToCycles4 (_mm256_add_pd (_mm256_loadu_pd (bank.phase.data() + i), step)));
        }

        alignas (16) std::array<float, count> y;
        auto left = _mm_setzero_ps();
        auto right = _mm_setzero_ps();

        for (std::size_t i = 0; i < used; i += 4)
        {
            auto sines = tableSines4 (_mm256_loadu_pd (bank.phase.data() + i), sine);

            if constexpr (timbre == bellTimbre)
            {
                const auto shimmer = wrapToCycles4 (_mm256_add_pd (_mm256_mul_pd (seconds, _mm256_loadu_pd (shimmerRate.data() + i)),
                                                                   _mm256_loadu_pd (shimmerOffset.data() + i)));
                const auto depth = _mm_add_ps (_mm_set1_ps (0.7f), _mm_mul_ps (_mm_set1_ps (0.3f), tableSines4 (shimmer, sine)));
                sines = _mm_mul_ps (depth, sines);
            }

            sines = _mm_mul_ps (sines, _mm_loadu_ps (bank.amplitude.data() + i));

            if constexpr (timbre == stringsTimbre)
            {
                left = _mm_add_ps (left, _mm_mul_ps (_mm_loadu_ps (toLeft + i), sines));
                right = _mm_add_ps (right, _mm_mul_ps (_mm_loadu_ps (toRight + i), sines));
            }
            else
            {
                _mm_store_ps (y.data() + i, sines);
            }
        }

        if constexpr (timbre == stringsTimbre)
        {
            // (s0 + s2) + (s1 + s3), as the baseline kernel adds its four sums.
            const auto l = _mm_add_ps (left, _mm_movehl_ps (left, left));
            const auto r = _mm_add_ps (right, _mm_movehl_ps (right, right));
            return { _mm_cvtss_f32 (l) + _mm_cvtss_f32 (_mm_shuffle_ps (l, l, 1)),
                     _mm_cvtss_f32 (r) + _mm_cvtss_f32 (_mm_shuffle_ps (r, r, 1)) };
        }
        else
        {
            float sum = 0.0f;

            for (std::size_t i = 0; i < sounding; ++i)
                sum += y[i];

            return { sum, sum };
        }
    }
#endif
} // namespace

#if ZUNOR_WIDE_KERNELS
namespace
{
    // Set at start-up; tests switch it between renders. Relaxed: a plain load.
    std::atomic<bool> useWideKernels { processorHasAvx2() };
} // namespace

bool selectWidePartialKernels (bool wanted) noexcept
{
    const auto wide = wanted && processorHasAvx2();
    useWideKernels.store (wide, std::memory_order_relaxed);
    return wide;
}
#else
bool selectWidePartialKernels (bool) noexcept
{
    return false;
}
#endif

namespace
{
    // renderPartialSample for timbre 6. This and the two forms below stay out
    // of line, so the dispatch in renderPartialSample needs no frame.
    [[gnu::noinline]] std::pair<float, float> renderAir (PartialBankState& bank, double f0, double fs, float harmonics) noexcept
    {
        const auto c = bank.sampleCounter++;

        if (c % shapeInterval == 0 || airTimbre != bank.cachedTimbre)
            shapeBand (bank, f0, fs, harmonics);

        bank.cachedTimbre = airTimbre;
        const auto left = bandSample (bank, 0, 2);
        const auto right = bandSample (bank, 1, 3);
        const auto limit = static_cast<float> (std::clamp ((0.45 * fs - f0) / (0.05 * fs), 0.0, 1.0));
        return { left * limit, right * limit };
    }

    // renderPartialSample for timbres 7 to 9, with the partial passes of one
    // kind (wide: the AVX2 ones); everything else is shared. Built into each
    // caller, so the wide form is one AVX2 function from the shape check to
    // the sums.
    template <bool wide>
    [[gnu::always_inline]] inline std::pair<float, float> renderWith (PartialBankState& bank, int componentIndex, int timbre,
                                                                      double f0, double fs, float harmonics,
                                                                      float harmonicTilt, float oddEven, float motion,
                                                                      const ShepardSineTable& sine,
                                                                      const PartialTables& tables) noexcept
    {
        const auto c = bank.sampleCounter++;

        if (c % shapeInterval == 0 || timbre != bank.cachedTimbre)
        {
            if constexpr (wide)
            {
#if ZUNOR_WIDE_KERNELS
                partials::shapeAmplitudesWide (bank, timbre, f0, fs, harmonics, harmonicTilt, oddEven, tables);
#endif
            }
            else
            {
                partials::shapeAmplitudes (bank, timbre, f0, fs, harmonics, harmonicTilt, oddEven, tables);
            }
        }

        bank.cachedTimbre = timbre;

        const auto k = static_cast<size_t> (std::clamp (componentIndex, 0, shepardComponentCount - 1));
        const auto* toLeft = tables.panLeft[k].data();
        const auto* toRight = tables.panRight[k].data();
        const auto clock = static_cast<double> (c + 1);

        if constexpr (wide)
        {
#if ZUNOR_WIDE_KERNELS
            if (timbre == bellTimbre)
                return samplePartialsWide<bellTimbre> (bank, componentIndex, f0, fs, motion, clock, sine, toLeft, toRight);

            if (timbre == stringsTimbre)
                return samplePartialsWide<stringsTimbre> (bank, componentIndex, f0, fs, motion, clock, sine, toLeft, toRight);

            return samplePartialsWide<choirTimbre> (bank, componentIndex, f0, fs, motion, clock, sine, toLeft, toRight);
#endif
        }
        else
        {
            if (timbre == bellTimbre)
                return samplePartials<bellTimbre> (bank, componentIndex, f0, fs, motion, clock, sine, toLeft, toRight);

            if (timbre == stringsTimbre)
                return samplePartials<stringsTimbre> (bank, componentIndex, f0, fs, motion, clock, sine, toLeft, toRight);

            return samplePartials<choirTimbre> (bank, componentIndex, f0, fs, motion, clock, sine, toLeft, toRight);
        }
    }

    [[gnu::noinline]] std::pair<float, float> renderBaseline (PartialBankState& bank, int componentIndex, int timbre,
                                                              double f0, double fs, float harmonics, float harmonicTilt,
                                                              float oddEven, float motion, const ShepardSineTable& sine,
                                                              const PartialTables& tables) noexcept
    {
        return renderWith<false> (bank, componentIndex, timbre, f0, fs, harmonics, harmonicTilt, oddEven, motion, sine, tables);
    }

#if ZUNOR_WIDE_KERNELS
    [[gnu::noinline]] ZUNOR_AVX2_KERNEL std::pair<float, float> renderWide (PartialBankState& bank, int componentIndex,
                                                                            int timbre, double f0, double fs, float harmonics,
                                                                            float harmonicTilt, float oddEven, float motion,
                                                                            const ShepardSineTable& sine,
                                                                            const PartialTables& tables) noexcept
    {
        return renderWith<true> (bank, componentIndex, timbre, f0, fs, harmonics, harmonicTilt, oddEven, motion, sine, tables);
    }
#endif
} // namespace

void fillSineTable (ShepardSineTable& table) noexcept
{
    for (int i = 0; i <= sineTableSize; ++i)
        table[static_cast<size_t> (i)] = static_cast<float> (std::sin (2.0 * pi * i / sineTableSize));
}

void buildPartialTables (PartialTables& tables, const ShepardSineTable& sine) noexcept
{
    for (int i = 0; i < partialCount; ++i)
    {
        const auto n = static_cast<double> (i + 1);
        const auto index = static_cast<size_t> (i);
        tables.formantDivisor[index] = static_cast<float> (std::pow (n, 0.8));
        tables.stringsDivisor[index] = static_cast<float> (std::pow (n, 1.15));
        tables.partialLog2[index] = static_cast<float> (std::log2 (n));
        tables.bellLog2[index] = static_cast<float> (std::log2 (bellRatios[static_cast<size_t> (i % bellPartialCount)]));
    }

    for (int k = 0; k < shepardComponentCount; ++k)
        for (int i = 0; i < partialCount; ++i)
        {
            const auto pan = 0.24f * lookupSine (sine, 0.17 * k + 0.27 * i);
            tables.partialPan[static_cast<size_t> (k)][static_cast<size_t> (i)] = pan;
            tables.panLeft[static_cast<size_t> (k)][static_cast<size_t> (i)] = 1.0f - pan;
            tables.panRight[static_cast<size_t> (k)][static_cast<size_t> (i)] = 1.0f + pan;
        }
}

void resetPartialBank (PartialBankState& bank, int componentIndex, std::uint32_t seed) noexcept
{
    bank = PartialBankState {};

    auto state = (static_cast<std::uint32_t> (componentIndex + 1) * 2654435769u) ^ seed;
    bank.noiseState = state == 0u ? 1u : state;

    for (auto& phase : bank.phase)
        phase = 0.5 * unitBipolar (stepNoise (bank.noiseState)) + 0.5;
}

std::pair<float, float> renderPartialSample (PartialBankState& bank,
                                             int componentIndex,
                                             int timbre,
                                             double frequency,
                                             double sampleRate,
                                             float harmonics,
                                             float harmonicTilt,
                                             float oddEven,
                                             float motion,
                                             const ShepardSineTable& sine,
                                             const PartialTables& tables) noexcept
{
    if (timbre < airTimbre || timbre > stringsTimbre)
        return { 0.0f, 0.0f };

    if (timbre == airTimbre)
        return renderAir (bank, frequency, sampleRate, harmonics);

#if ZUNOR_WIDE_KERNELS
    if (useWideKernels.load (std::memory_order_relaxed))
        return renderWide (bank, componentIndex, timbre, frequency, sampleRate, harmonics, harmonicTilt, oddEven, motion,
                           sine, tables);
#endif

    return renderBaseline (bank, componentIndex, timbre, frequency, sampleRate, harmonics, harmonicTilt, oddEven, motion,
                           sine, tables);
}
} // namespace zunor
