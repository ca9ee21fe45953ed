#include "engine/vedazar/PartialShape.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace zunor::partials
{
namespace
{
    // Two or four doubles in one register (GCC vector extensions: SSE2 on
    // x86-64, AVX2 where the wide kernels run, plain lanes elsewhere).
    // Comparisons give lane masks of 64-bit integers.
    template <int lanes>
    struct VectorTypes;

    template <>
    struct VectorTypes<2>
    {
        using Doubles = double __attribute__ ((vector_size (16)));
        using Lanes = std::int64_t __attribute__ ((vector_size (16)));
        using Floats = float __attribute__ ((vector_size (8)));
    };

    template <>
    struct VectorTypes<4>
    {
        using Doubles = double __attribute__ ((vector_size (32)));
        using Lanes = std::int64_t __attribute__ ((vector_size (32)));
        using Floats = float __attribute__ ((vector_size (16)));
    };

    template <int lanes>
    using Doubles = typename VectorTypes<lanes>::Doubles;

    template <int lanes>
    using Lanes = typename VectorTypes<lanes>::Lanes;

    template <int lanes>
    using Floats = typename VectorTypes<lanes>::Floats;

    // The helpers take and give their vectors by reference: a four-double
    // vector passed by value would change the calling convention in code
    // built for the baseline.
    template <int lanes>
    [[gnu::always_inline]] inline void load (Doubles<lanes>& v, const double* from) noexcept
    {
        std::memcpy (&v, from, sizeof v);
    }

    template <int lanes>
    [[gnu::always_inline]] inline void loadWidened (Doubles<lanes>& v, const float* from) noexcept
    {
        Floats<lanes> narrow;
        std::memcpy (&narrow, from, sizeof narrow);
        v = __builtin_convertvector (narrow, Doubles<lanes>);
    }

    // 1 / j! for j = 0..13, the Taylor terms of e^r.
    constexpr auto inverseFactorials = []
    {
        std::array<double, 14> terms {};
        double factorial = 1.0;

        for (int j = 0; j < 14; ++j)
        {
            factorial *= j == 0 ? 1.0 : static_cast<double> (j);
            terms[static_cast<size_t> (j)] = 1.0 / factorial;
        }

        return terms;
    }();

    // Replaces each e (0 <= e <= 45; NaN stays NaN) by e^-e, within a few
    // units in the last place of std::exp: -e = k ln 2 + r with
    // |r| <= ln 2 / 2 (ln 2 in two parts, so k ln 2 is exact in the first),
    // e^r to degree 13 (its remainder is below 1e-17), times 2^k built in the
    // exponent bits.
    template <int lanes>
    [[gnu::always_inline]] inline void exponentiateNegated (Doubles<lanes>& e) noexcept
    {
        constexpr double ln2High = 0x1.62e42feep-1;
        constexpr double ln2Low = 0x1.a39ef35793c76p-33;
        constexpr double roundingShift = 0x1.8p52; // adding and removing it rounds to a whole number
        const auto k = (e * -1.4426950408889634 + roundingShift) - roundingShift; // -65 <= k <= 0
        const auto r = (-e - k * ln2High) - k * ln2Low;
        auto p = Doubles<lanes> {} + inverseFactorials[13];

        for (int j = 12; j >= 0; --j)
            p = p * r + inverseFactorials[static_cast<size_t> (j)];

        const auto twoToK = reinterpret_cast<Doubles<lanes>> (reinterpret_cast<Lanes<lanes>> (k + (0x1.0p52 + 1023.0)) << 52);
        e = p * twoToK;
    }

    // The weights exp(-z^2 / 2) of one formant at the frequencies x. A weight
    // far out on its tail is left at 0 without the exponential: below e^-45
    // it is under half a rounding step of the 0.08 floor that every formant
    // sum holds, so the sum comes out the same.
    template <int lanes>
    [[gnu::always_inline]] inline void formantWeights (Doubles<lanes>& weight, const Doubles<lanes>& x, double centre,
                                                       double width) noexcept
    {
        const auto z = (x - centre) / width;
        weight = 0.5 * z * z;
        const auto far = weight > 45.0;
        auto allFar = true;

        for (int j = 0; j < lanes; ++j)
            allFar = allFar && far[j] != 0;

        if (allFar)
        {
            weight = Doubles<lanes> {};
            return;
        }

        exponentiateNegated<lanes> (weight);
        weight = far ? Doubles<lanes> {} : weight;
    }

    // The part of each partial's amplitude that depends on the settings
    // alone (not on f0), kept with the bank until timbre, harmonics, tilt or
    // balance change, so the powers run only then: for strings and bells the
    // whole amplitude before the band limit, for the choir the tilt factor
    // its formant sums are multiplied by (1 without tilt or balance, which
    // leaves them as they are).
    void refreshShapeFactors (PartialBankState& bank, int timbre, float harmonics, float tilt, float oddEven,
                              const PartialTables& tables) noexcept
    {
        const auto bits = [] (float v) { return std::bit_cast<std::uint32_t> (v); };

        if (bank.shapeTimbre == timbre && bits (bank.shapeHarmonics) == bits (harmonics)
            && bits (bank.shapeTilt) == bits (tilt) && bits (bank.shapeOddEven) == bits (oddEven))
            return;

        const double h = harmonics;

        for (int i = 0; i < partialCount; ++i)
        {
            const auto index = static_cast<size_t> (i);
            auto& a = bank.shapeFactor[index];

            if (timbre == bellTimbre && i >= bellPartialCount)
            {
                a = 0.0;
                continue;
            }

            if (timbre == choirTimbre)
            {
                a = 1.0;
            }
            else if (timbre == bellTimbre)
            {
                a = std::pow (0.62 * h + 0.28, static_cast<double> (i));

                if (i == 0)
                    a *= 0.5;
            }
            else
            {
                a = i == 0 ? 1.0 / tables.stringsDivisor[0] : (0.82 * h + 0.18) / tables.stringsDivisor[index];

                if (i % 2 == 1)
                    a *= 0.75;
            }

            if (tilt != 0.0f || oddEven != 0.0f)
            {
                const auto s = i == 0 ? 0.0 : (i % 2 == 1 ? 6.0 : -6.0);
                const auto octaves = timbre == bellTimbre ? tables.bellLog2[index] : tables.partialLog2[index];
                a *= std::pow (10.0, (s * oddEven + static_cast<double> (tilt) * octaves) / 20.0);
            }
        }

        bank.shapeTimbre = timbre;
        bank.shapeHarmonics = harmonics;
        bank.shapeTilt = tilt;
        bank.shapeOddEven = oddEven;
    }

    // The frequency ratio of every partial for the bells: the eight ratios
    // again past the eighth partial (whose amplitudes are 0).
    constexpr auto bellRatiosRepeated = []
    {
        std::array<double, partialCount> ratios {};

        for (int i = 0; i < partialCount; ++i)
            ratios[static_cast<size_t> (i)] = bellRatios[static_cast<size_t> (i % bellPartialCount)];

        return ratios;
    }();

    // The amplitudes of timbres 7 to 9, `lanes` partials at a time; the
    // squares are summed in partial order, as one partial after the other
    // would. Each lane computes what the others do, so both widths give the
    // same bits.
    template <int lanes>
    [[gnu::always_inline]] inline void shapePartialsWith (PartialBankState& bank, int timbre, double f0, double fs,
                                                          float harmonics, float tilt, float oddEven,
                                                          const PartialTables& tables) noexcept
    {
        using Vector = Doubles<lanes>;
        refreshShapeFactors (bank, timbre, harmonics, tilt, oddEven, tables);

        const double h = harmonics;
        const auto& ratio = timbre == bellTimbre ? bellRatiosRepeated : partialNumbers;
        const auto top = 0.45 * fs;
        const auto span = 0.07 * fs;
        std::array<double, partialCount> limited;

        for (std::size_t i = 0; i < partialCount; i += lanes)
        {
            Vector q, factor;
            load<lanes> (q, ratio.data() + i);
            load<lanes> (factor, bank.shapeFactor.data() + i);
            auto a = factor;

            if (timbre == choirTimbre)
            {
                Vector n, g1, g2, g3, divisor;
                load<lanes> (n, partialNumbers.data() + i);
                const Vector x = n * f0;
                formantWeights<lanes> (g1, x, 450.0 * h + 350.0, 70.0 * h + 120.0);
                formantWeights<lanes> (g2, x, 400.0 * h + 850.0, 180.0);
                formantWeights<lanes> (g3, x, 400.0 * h + 2400.0, 350.0);
                loadWidened<lanes> (divisor, tables.formantDivisor.data() + i);
                a = (2.4 * g1 + 0.08 + 1.5 * g2 + 0.75 * g3) / divisor * factor;
            }

            // The clamp of the band-limit fade to [0, 1], as std::clamp takes it (NaN passes).
            const auto fade = (top - q * f0) / span;
            const auto atLeastZero = fade < 0.0 ? Vector {} : fade;
            const auto limit = 1.0 < atLeastZero ? Vector {} + 1.0 : atLeastZero;
            const auto silent = q * f0 >= top;
            const Vector value = silent ? Vector {} : a * limit;
            std::memcpy (limited.data() + i, &value, sizeof value);
        }

        // Silent partials hold 0 and add nothing to the sum.
        double sumSquares = 0.0;

        for (std::size_t i = 0; i < partialCount; ++i)
        {
            bank.amplitude[i] = static_cast<float> (limited[i]);
            sumSquares += limited[i] * limited[i];
        }

        // Quiet banks are capped rather than raised without limit.
        const auto scale = static_cast<float> (0.8 / std::sqrt (std::max (sumSquares, 0.2)));

        std::int32_t sounding = 0;

        for (int i = 0; i < partialCount; ++i)
        {
            auto& amplitude = bank.amplitude[static_cast<size_t> (i)];
            amplitude *= scale;

            if (amplitude != 0.0f)
                sounding = i + 1;
        }

        bank.soundingPartials = sounding;
    }
} // namespace

// Out of line: the shape runs once in 32 samples and leaves the per-sample path a small frame.
void shapeAmplitudes (PartialBankState& bank, int timbre, double f0, double fs, float harmonics, float tilt,
                      float oddEven, const PartialTables& tables) noexcept
{
    shapePartialsWith<2> (bank, timbre, f0, fs, harmonics, tilt, oddEven, tables);
}

#if ZUNOR_WIDE_KERNELS
ZUNOR_AVX2_KERNEL void shapeAmplitudesWide (PartialBankState& bank, int timbre, double f0, double fs, float harmonics,
                                            float tilt, float oddEven, const PartialTables& tables) noexcept
{
    shapePartialsWith<4> (bank, timbre, f0, fs, harmonics, tilt, oddEven, tables);
}
#endif
} // namespace zunor::partials
