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

namespace
{
    // Lanes as the compiler's vector types, 32 bytes: a baseline build
    // splits each operation into two SSE2 ones, an AVX2 one takes one;
    // either way every lane sees the same IEEE operations, so the bits agree.
    using LaneDoubles = double __attribute__ ((vector_size (32)));
    using LaneFloats = float __attribute__ ((vector_size (16)));
    using LaneBits = std::int64_t __attribute__ ((vector_size (32)));
    constexpr std::size_t lanes = 4;

    using EightFloats = float __attribute__ ((vector_size (32)));
    using EightBits = std::int32_t __attribute__ ((vector_size (32)));

    // The fundamental phasors of eight phases, (cos, sin) (2 pi phase): the
    // phase reduced in double by its nearest quarter turn q to |t| <= pi / 4
    // (a phase past +-2^20 cycles, or not finite, as 0), Taylor series of
    // sin and cos to t^9 and t^10 there in float (within 3e-8 before
    // rounding), then the quarter turn put back exactly.
    [[gnu::always_inline]] inline void fundamentalPhasors (EightFloats& cosine, EightFloats& sine,
                                                           const double* phase) noexcept
    {
        // 2 pi / 4 (exact): 2 pi x (p - turns / 4) is 2 pi / 4 x (4 p - turns),
        // the same product to the bit, one step shorter.
        constexpr double quarterTurn = 6.283185307179586 / 4.0;
        constexpr double roundingShift = 0x1.8p52; // adding and taking it away rounds to a whole number
        std::array<LaneFloats, 2> reduced;
        std::array<LaneFloats, 2> turnsOf;

        for (std::size_t g = 0; g < 2; ++g)
        {
            LaneDoubles given;
            std::memcpy (&given, phase + g * lanes, sizeof (given));
            const LaneBits usable = (given >= -0x1.0p20) & (given <= 0x1.0p20);
            const auto p = (LaneDoubles) ((LaneBits) given & usable);
            const auto quarters = 4.0 * p;
            const auto turns = (quarters + roundingShift) - roundingShift;
            reduced[g] = __builtin_convertvector (quarterTurn * (quarters - turns), LaneFloats);
            // Whole and below 2^22 in size: exact in float and in an int.
            turnsOf[g] = __builtin_convertvector (turns, LaneFloats);
        }

        const EightFloats x = __builtin_shufflevector (reduced[0], reduced[1], 0, 1, 2, 3, 4, 5, 6, 7);
        const auto quarter = __builtin_convertvector (__builtin_shufflevector (turnsOf[0], turnsOf[1], 0, 1, 2, 3, 4, 5, 6, 7),
                                                      EightBits);
        const auto x2 = x * x;
        const auto s = x * (1.0f + x2 * (-1.0f / 6.0f + x2 * (1.0f / 120.0f + x2 * (-1.0f / 5040.0f + x2 * (1.0f / 362880.0f)))));
        const auto c = 1.0f + x2 * (-0.5f + x2 * (1.0f / 24.0f + x2 * (-1.0f / 720.0f + x2 * (1.0f / 40320.0f
                            + x2 * (-1.0f / 3628800.0f)))));

        // A quarter turn q: (sin, cos) of q pi / 2 + t.
        const EightBits signBit = EightBits {} + std::numeric_limits<std::int32_t>::min();
        const EightBits odd = -(quarter & 1);
        const EightBits sineNegative = -((quarter >> 1) & 1);
        const EightBits cosineNegative = -(((quarter + 1) >> 1) & 1);
        const auto sineBits = ((EightBits) c & odd) | ((EightBits) s & ~odd);
        const auto cosineBits = ((EightBits) s & odd) | ((EightBits) c & ~odd);
        sine = (EightFloats) (sineBits ^ (sineNegative & signBit));
        cosine = (EightFloats) (cosineBits ^ (cosineNegative & signBit));
    }

    using FourBits = std::int32_t __attribute__ ((vector_size (16)));

    // Bit l set where lane l of a comparison holds.
    [[gnu::always_inline]] inline std::uint32_t laneBits (FourBits holds) noexcept
    {
#if defined(__SSE2__)
        return static_cast<std::uint32_t> (_mm_movemask_ps ((__m128) holds));
#else
        std::uint32_t bits = 0;

        for (std::size_t l = 0; l < lanes; ++l)
            bits |= static_cast<std::uint32_t> (holds[l] != 0) << l;

        return bits;
#endif
    }

    // The smallest and the largest of four lanes, none of them NaN (the
    // sign of a zero may come from either: nothing downstream tells them apart).
    [[gnu::always_inline]] inline float lowestLane (LaneFloats x) noexcept
    {
        const LaneFloats swapped = __builtin_shufflevector (x, x, 2, 3, 0, 1);
        x = x < swapped ? x : swapped;
        return std::min (x[0], x[1]);
    }

    [[gnu::always_inline]] inline float highestLane (LaneFloats x) noexcept
    {
        const LaneFloats swapped = __builtin_shufflevector (x, x, 2, 3, 0, 1);
        x = x > swapped ? x : swapped;
        return std::max (x[0], x[1]);
    }

    // What every group of one call shares: the set's terms as the groups
    // read them, converted once, and which shortcuts its numbers allow.
    struct SumTerms
    {
        static constexpr std::size_t size = shepardHarmonicCount;

        // No member initializers: prepareTerms sets every member, and
        // zeroing the whole first costs a string store on every call.

        // The set's amplitudes and weights.
        const float* amplitude;
        const float* weight;

        // Term m's harmonic as an index into the powers, and in float for
        // the band limit.
        std::size_t harmonic (std::size_t m) const noexcept
        {
            return static_cast<std::size_t> (harmonicRows[m / lanes][m % lanes]);
        }

        float number (std::size_t m) const noexcept { return numberRows[m / lanes][m % lanes]; }

        // The harmonic numbers in rows of four lanes for the partition
        // (only the set's rows are read); lanes past the set are never read
        // (the masks leave them out).
        std::array<LaneFloats, size / lanes> numberRows;
        std::array<FourBits, size / lanes> harmonicRows;
        std::size_t rows;
        std::uint32_t inSet;

        float top;
        float span;
        float inverseSpan;
        float firstNumber;
        bool unweighted;
        bool spanTimesInverse;
        bool silentLanesKnown;
    };

    // How one group of eight lanes takes the terms: those before `full`
    // whole (their band limit is 1 in every lane that sounds), those up to
    // `silent` with the limit, none from there on; the lanes past the band
    // (anySilent) come out as +0.
    struct GroupPlan
    {
        EightFloats frequency;
        std::size_t full = 0;
        std::size_t silent = 0;
        EightBits silentLane {};
        bool anySilent = false;
    };

    // The powers of one group's fundamental phasors.
    struct GroupPowers
    {
        std::array<EightFloats, shepardHarmonicCount + 1> re;
        std::array<EightFloats, shepardHarmonicCount + 1> im;
    };

    [[gnu::always_inline]] inline void prepareTerms (SumTerms& terms, const HarmonicSet& set, double limitTop,
                                                     double limitSpan) noexcept
    {
        static_assert (harmonicSumLanes == 8 && shepardHarmonicCount <= 2 * harmonicSumLanes);
        terms.top = static_cast<float> (limitTop);
        terms.span = static_cast<float> (limitSpan);
        terms.inverseSpan = static_cast<float> (1.0 / limitSpan);
        const auto count = set.count;
        terms.inSet = (1u << count) - 1u;

        // Which terms have a weight of 1 and are plain numbers.
        terms.rows = std::min ((count + lanes - 1) / lanes, terms.numberRows.size());
        std::uint32_t weightOne = 0;
        std::uint32_t finiteTerm = 0;

        for (std::size_t r = 0; r < terms.rows; ++r)
        {
            LaneDoubles numbers;
            LaneFloats amplitude;
            LaneFloats weight;
            std::memcpy (&numbers, set.number.data() + r * lanes, sizeof (numbers));
            std::memcpy (&amplitude, set.amplitude.data() + r * lanes, sizeof (amplitude));
            std::memcpy (&weight, set.weight.data() + r * lanes, sizeof (weight));
            terms.numberRows[r] = __builtin_convertvector (numbers, LaneFloats);
            terms.harmonicRows[r] = __builtin_convertvector (numbers, FourBits);

            const auto magnitude = [] (LaneFloats x) { return (LaneFloats) ((FourBits) x & 0x7fffffff); };
            constexpr auto largest = std::numeric_limits<float>::max();
            weightOne |= laneBits (weight == 1.0f) << (r * lanes);
            finiteTerm |= laneBits ((magnitude (amplitude) <= largest) & (magnitude (weight) <= largest)) << (r * lanes);
        }

        terms.amplitude = set.amplitude.data();
        terms.weight = set.weight.data();

        terms.unweighted = (weightOne & terms.inSet) == terms.inSet;

        // Where the span times its inverse rounds to exactly 1 (as at every
        // usual rate), a room from the span up scales to 1 or more and one
        // below it to at most 1, so the limit is the scaled room held to 1.
        terms.spanTimesInverse = terms.span * terms.inverseSpan == 1.0f;

        // Where the first harmonic of a lane (f >= 0) lies past the band, so
        // do all the rest (they rise): the lane sums to exactly 0, and it is
        // left out of the highest frequency that says which harmonics lie
        // below the band in every lane. Only where the limit and the terms
        // are plain numbers: elsewhere the lanes take the shared partition.
        terms.firstNumber = count > 0 ? terms.numberRows[0][0] : 0.0f;
        terms.silentLanesKnown = count > 0 && terms.span > 0.0f && terms.firstNumber >= 0.0f
                                 && (finiteTerm & terms.inSet) == terms.inSet;
    }

    [[gnu::always_inline]] inline GroupPlan planGroup (const SumTerms& terms, const double* frequency) noexcept
    {
        const auto top = terms.top;
        const auto firstNumber = terms.firstNumber;
        GroupPlan plan;

        // The frequencies in float, as two halves of four lanes.
        LaneDoubles lower;
        LaneDoubles upper;
        std::memcpy (&lower, frequency, sizeof (lower));
        std::memcpy (&upper, frequency + lanes, sizeof (upper));
        const std::array<LaneFloats, 2> half { __builtin_convertvector (lower, LaneFloats),
                                               __builtin_convertvector (upper, LaneFloats) };
        const EightFloats f = __builtin_shufflevector (half[0], half[1], 0, 1, 2, 3, 4, 5, 6, 7);
        plan.frequency = f;

        float lowest;
        float highest;

        if (laneBits ((half[0] != half[0]) | (half[1] != half[1])) == 0)
        {
            lowest = lowestLane (half[0] < half[1] ? half[0] : half[1]);
            highest = highestLane (half[0] > half[1] ? half[0] : half[1]);

            // If any lane is silent, the highest is.
            if (terms.silentLanesKnown && top - firstNumber * highest <= 0.0f && highest >= 0.0f)
            {
                plan.anySilent = true;
                const LaneFloats lowestOf = LaneFloats {} + lowest;
                std::array<FourBits, 2> silentHalf;

                for (std::size_t h = 0; h < half.size(); ++h)
                    silentHalf[h] = (top - firstNumber * half[h] <= 0.0f) & (half[h] >= 0.0f);

                const auto live = [&] (std::size_t h) { return silentHalf[h] ? lowestOf : half[h]; };
                highest = highestLane (live (0) > live (1) ? live (0) : live (1));
                plan.silentLane = __builtin_shufflevector (silentHalf[0], silentHalf[1], 0, 1, 2, 3, 4, 5, 6, 7);
            }
        }
        else
        {
            // std::min and std::max one lane after another keep the
            // first lane's NaN and pass over the others.
            lowest = highest = f[0];

            for (std::size_t l = 1; l < harmonicSumLanes; ++l)
            {
                lowest = std::min (lowest, f[l]);
                highest = std::max (highest, f[l]);
            }
        }

        // The harmonics rise: those before `full` lie below the band's
        // foot in every lane that sounds (their limit is 1), those from
        // `silent` on past its top in every lane. Bit m of belowFoot says
        // harmonic m lies below the foot at the highest frequency, of
        // belowTop below the top at the lowest.
        std::uint32_t belowFoot = 0;
        std::uint32_t belowTop = 0;

        for (std::size_t r = 0; r < terms.rows; ++r)
        {
            belowFoot |= laneBits (top - terms.numberRows[r] * highest >= terms.span) << (r * lanes);
            belowTop |= laneBits (top - terms.numberRows[r] * lowest > 0.0f) << (r * lanes);
        }

        plan.full = static_cast<std::size_t> (std::countr_one (belowFoot & terms.inSet));
        plan.silent = plan.full + static_cast<std::size_t> (std::countr_one ((belowTop & terms.inSet) >> plan.full));
        return plan;
    }

    // Term m of a group added to its sum: the harmonic's sine x amplitude
    // (x weight), then x the band limit where the term fades.
    [[gnu::always_inline]] inline void addWholeTerm (EightFloats& sum, const SumTerms& terms, const GroupPowers& powers,
                                                     std::size_t m) noexcept
    {
        const auto& sine = powers.im[terms.harmonic (m)];
        sum += terms.unweighted ? sine * terms.amplitude[m] : sine * terms.amplitude[m] * terms.weight[m];
    }

    [[gnu::always_inline]] inline void addFadingTerm (EightFloats& sum, const SumTerms& terms,
                                                      const GroupPowers& powers, const GroupPlan& plan,
                                                      std::size_t m) noexcept
    {
        // Harmonics fade out over the band below limitTop: the limit is 1
        // from the band's foot, the room over the span inside it, 0 past it
        // (and for a NaN room).
        const auto room = terms.top - terms.number (m) * plan.frequency;
        const auto scaled = room * terms.inverseSpan;
        const auto fading = scaled > 0.0f ? scaled : EightFloats {};
        const auto limit = terms.spanTimesInverse ? (fading < 1.0f ? fading : EightFloats {} + 1.0f)
                                                  : (room >= terms.span ? EightFloats {} + 1.0f : fading);
        const auto& sine = powers.im[terms.harmonic (m)];
        sum += (terms.unweighted ? sine * terms.amplitude[m] : sine * terms.amplitude[m] * terms.weight[m]) * limit;
    }

    // The sums of `groups` groups of eight lanes side by side, each with
    // its own plan (none of them silent throughout). Every group's powers
    // and sum take exactly the operations, in the order, they take alone;
    // the groups only interleave, so the processor overlaps their chains.
    template <std::size_t groups>
    [[gnu::always_inline]] inline void sumGroups (float* out, const double* phase, const SumTerms& terms,
                                                  const std::array<GroupPlan, groups>& plan) noexcept
    {
        std::array<GroupPowers, groups> powers;
        std::size_t highestHarmonic = 0;
        auto bothWhole = SumTerms::size;
        std::size_t end = 0;

        for (std::size_t g = 0; g < groups; ++g)
        {
            fundamentalPhasors (powers[g].re[1], powers[g].im[1], phase + g * harmonicSumLanes);
            highestHarmonic = std::max (highestHarmonic, terms.harmonic (plan[g].silent - 1));
            bothWhole = std::min (bothWhole, plan[g].full);
            end = std::max (end, plan[g].silent);
        }

        // Only harmonics up to half the highest are factors of others:
        // past those the cosine is never read. A group may work out powers
        // past its own highest; it never reads them.
        constexpr std::size_t highestFactor = shepardHarmonicCount / 2;
        const auto factors = std::min (highestHarmonic, highestFactor);

        for (std::size_t h = 2; h <= factors; ++h)
            for (auto& p : powers)
            {
                const auto a = p.re[h / 2];
                const auto b = p.im[h / 2];
                const auto c = p.re[h - h / 2];
                const auto d = p.im[h - h / 2];
                p.re[h] = a * c - b * d;
                p.im[h] = a * d + b * c;
            }

        for (auto h = highestFactor + 1; h <= highestHarmonic; ++h)
            for (auto& p : powers)
                p.im[h] = p.re[h / 2] * p.im[h - h / 2] + p.im[h / 2] * p.re[h - h / 2];

        // A weight of exactly 1 multiplies exactly: the unweighted sums
        // leave it out.
        std::array<EightFloats, groups> sum {};

        for (std::size_t m = 0; m < bothWhole; ++m)
            for (std::size_t g = 0; g < groups; ++g)
                addWholeTerm (sum[g], terms, powers[g], m);

        // Kept rolled: unrolled copies would triple the kernel's code.
        if constexpr (groups == 1)
        {
#pragma GCC unroll 1
            for (auto m = bothWhole; m < end; ++m)
                addFadingTerm (sum[0], terms, powers[0], plan[0], m);
        }
        else
        {
#pragma GCC unroll 1
            for (auto m = bothWhole; m < end; ++m)
                for (std::size_t g = 0; g < groups; ++g)
                {
                    if (m >= plan[g].silent)
                        continue;

                    if (m < plan[g].full)
                        addWholeTerm (sum[g], terms, powers[g], m);
                    else
                        addFadingTerm (sum[g], terms, powers[g], plan[g], m);
                }
        }

        for (std::size_t g = 0; g < groups; ++g)
        {
            if (plan[g].anySilent)
                sum[g] = (EightFloats) ((EightBits) sum[g] & ~plan[g].silentLane);

            std::memcpy (out + g * harmonicSumLanes, &sum[g], sizeof (sum[g]));
        }
    }

    // One group alone, or silent throughout. (Not a lambda: a lambda does
    // not take the wide kernel's target, so it would run the baseline's code.)
    [[gnu::always_inline]] inline void sumGroupAlone (float* out, const double* phase, const SumTerms& terms,
                                                      const GroupPlan& plan) noexcept
    {
        if (plan.silent == 0)
            std::memset (out, 0, harmonicSumLanes * sizeof (float));
        else
            sumGroups<1> (out, phase, terms, { plan });
    }

    // Every form of harmonicSums, in float eight lanes at once: harmonic h
    // is the product of harmonics h / 2 and h - h / 2 (four products deep
    // for the twelfth), within 1e-6 of the true sines. With `pairs`, groups
    // go two at a time where both sound (the baseline's sixteen registers
    // are too few for two groups: it spills more than it overlaps).
    template <bool pairs>
    [[gnu::always_inline]] inline void harmonicSumsOf (float* out, const double* phase, const double* frequency,
                                                       std::size_t n, const HarmonicSet& set, double limitTop,
                                                       double limitSpan) noexcept
    {
        SumTerms terms;
        prepareTerms (terms, set, limitTop, limitSpan);
        constexpr auto group = harmonicSumLanes;

        std::size_t i = 0;

        for (; pairs && i + 2 * group <= n; i += 2 * group)
        {
            const std::array<GroupPlan, 2> plan { planGroup (terms, frequency + i),
                                                  planGroup (terms, frequency + i + group) };

            // Side by side where both groups take the same harmonics (a
            // lighter one beside would work out powers it never reads).
            if (plan[0].silent != 0 && plan[0].silent == plan[1].silent)
            {
                sumGroups<2> (out + i, phase + i, terms, plan);
            }
            else
            {
                sumGroupAlone (out + i, phase + i, terms, plan[0]);
                sumGroupAlone (out + i + group, phase + i + group, terms, plan[1]);
            }
        }

        for (; i < n; i += group)
            sumGroupAlone (out + i, phase + i, terms, planGroup (terms, frequency + i));
    }
} // namespace

void harmonicSumsBaseline (float* out, const double* phase, const double* frequency, std::size_t n,
                           const HarmonicSet& set, double limitTop, double limitSpan) noexcept
{
    harmonicSumsOf<false> (out, phase, frequency, n, set, limitTop, limitSpan);
}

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

ZUNOR_AVX2_KERNEL void harmonicSumsWide (float* out, const double* phase, const double* frequency, std::size_t n,
                                         const HarmonicSet& set, double limitTop, double limitSpan) noexcept
{
    harmonicSumsOf<true> (out, phase, frequency, n, set, limitTop, limitSpan);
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
