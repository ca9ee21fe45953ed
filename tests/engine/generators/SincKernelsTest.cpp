#include "engine/generators/SincKernels.h"

#include "engine/generators/SourceLevels.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace zunor
{
namespace
{
    using Taps = std::array<float, SincTable::taps>;

    // The dot product written out one tap at a time: both variants' rows
    // interpolated in single precision, then each channel's products into
    // eight partial sums, added pairwise.
    std::pair<double, double> referenceDot (const SincRows& rows, const Taps& left, const Taps& right)
    {
        std::array<double, 8> l {}, r {};

        for (std::size_t tap = 0; tap < left.size(); ++tap)
        {
            const float lower = rows.a0[tap] + (rows.a1[tap] - rows.a0[tap]) * rows.phaseFraction;
            const float upper = rows.b0[tap] + (rows.b1[tap] - rows.b0[tap]) * rows.phaseFraction;
            const float c = lower + (upper - lower) * rows.variantFraction;
            l[tap % 8] += static_cast<double> (c) * static_cast<double> (left[tap]);
            r[tap % 8] += static_cast<double> (c) * static_cast<double> (right[tap]);
        }

        return { ((l[0] + l[1]) + (l[2] + l[3])) + ((l[4] + l[5]) + (l[6] + l[7])),
                 ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7])) };
    }

    Taps noise (std::uint32_t seed)
    {
        Taps x {};

        for (auto& v : x)
        {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            v = static_cast<float> (seed >> 8) * 0x1.0p-23f - 1.0f;
        }

        return x;
    }

    std::uint64_t bitsOf (double x)
    {
        return std::bit_cast<std::uint64_t> (x);
    }

    struct DotCase
    {
        const char* name;
        int variant;
        int phase;
        float phaseFraction;
        float variantFraction;
    };
} // namespace

// Both forms must give the bits of the plain formula, also when the read
// sits on one cutoff variant and the upper rows are left out.
TEST (SincKernels, EveryFormGivesTheBitsOfThePlainFormula)
{
    const DotCase cases[] = {
        { "on a variant", 0, 0, 0.0f, 0.0f },
        { "on a variant between phases", 12, 100, 0.3f, 0.0f },
        { "near the next phase", 40, 255, 0.999f, 0.0f },
        { "between variants", 20, 17, 0.5f, 0.25f },
        { "on the upper variant", 63, 128, 0.125f, 1.0f },
        { "just below the upper variant", 7, 200, 0.7f, 0.9999f },
    };

    const auto& table = SincTable::get();
    const auto left = noise (7419u);
    const auto right = noise (12345u);

    for (const auto& c : cases)
    {
        const SincRows rows { table.row (c.variant, c.phase), table.row (c.variant, c.phase + 1),
                              table.row (c.variant + 1, c.phase), table.row (c.variant + 1, c.phase + 1),
                              c.phaseFraction, c.variantFraction };
        const auto expected = referenceDot (rows, left, right);

        for (const auto form : { SincForm::narrow, SincForm::wide, fastestSincForm() })
        {
            double sumLeft = 0.0, sumRight = 0.0;
            sincDot (rows, left.data(), right.data(), sumLeft, sumRight, form);
            EXPECT_EQ (bitsOf (sumLeft), bitsOf (expected.first)) << c.name;
            EXPECT_EQ (bitsOf (sumRight), bitsOf (expected.second)) << c.name;
        }
    }
}

// Zero coefficients of either sign and silent windows: leaving the upper
// rows out may turn a coefficient's zero to -0, which must not reach a sum.
TEST (SincKernels, SignedZerosLeaveTheSumsAsThePlainFormulaGives)
{
    Taps zeros {}, negativeZeros {}, ones {};
    negativeZeros.fill (-0.0f);
    ones.fill (1.0f);
    const auto samples = noise (99u);

    struct ZeroCase
    {
        const char* name;
        const Taps* rows;
        const Taps* left;
    };

    const ZeroCase cases[] = {
        { "negative zero rows", &negativeZeros, &samples },
        { "negative zero rows, negative samples", &negativeZeros, &negativeZeros },
        { "zero rows", &zeros, &samples },
        { "silent window", &ones, &zeros },
    };

    for (const auto& c : cases)
    {
        const SincRows rows { c.rows->data(), c.rows->data(), c.rows->data(), c.rows->data(), 0.5f, 0.0f };
        const auto expected = referenceDot (rows, *c.left, *c.left);

        for (const auto form : { SincForm::narrow, SincForm::wide })
        {
            double sumLeft = 1.0, sumRight = 1.0;
            sincDot (rows, c.left->data(), c.left->data(), sumLeft, sumRight, form);
            EXPECT_EQ (bitsOf (sumLeft), bitsOf (expected.first)) << c.name;
            EXPECT_EQ (bitsOf (sumRight), bitsOf (expected.second)) << c.name;
        }
    }
}
} // namespace zunor
