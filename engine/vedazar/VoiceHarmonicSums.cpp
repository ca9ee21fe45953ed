#include "engine/vedazar/VoiceKernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The harmonic sums of a batch of components: each component's harmonics
// added up from its fundamental's phasor, eight components side by side.
namespace zunor::voice
{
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
ZUNOR_AVX2_KERNEL void harmonicSumsWide (float* out, const double* phase, const double* frequency, std::size_t n,
                                         const HarmonicSet& set, double limitTop, double limitSpan) noexcept
{
    harmonicSumsOf<true> (out, phase, frequency, n, set, limitTop, limitSpan);
}
#endif
} // namespace zunor::voice
