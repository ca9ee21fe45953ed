#include "engine/generators/SincKernels.h"

#include "engine/generators/SourceLevels.h"

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zunor
{
namespace
{
    using Taps = std::array<float, SincTable::taps>;

    // The dot product written out one tap at a time: both variants' rows
    // interpolated in single precision, then each channel's products into
    // sixteen partial sums, sum j and sum j + 8 added, and those added pairwise.
    std::pair<float, float> referenceDot (const SincRows& rows, const Taps& left, const Taps& right)
    {
        std::array<float, 16> l {}, r {};

        for (std::size_t tap = 0; tap < left.size(); ++tap)
        {
            const float lower = rows.a[tap] + rows.aStep[tap] * rows.phaseFraction;
            const float upper = rows.b[tap] + rows.bStep[tap] * rows.phaseFraction;
            const float c = lower + (upper - lower) * rows.variantFraction;
            l[tap % 16] += c * left[tap];
            r[tap % 16] += c * right[tap];
        }

        const auto total = [] (const std::array<float, 16>& s)
        {
            std::array<float, 8> t {};

            for (std::size_t j = 0; j < t.size(); ++j)
                t[j] = s[j] + s[j + 8];

            return ((t[0] + t[1]) + (t[2] + t[3])) + ((t[4] + t[5]) + (t[6] + t[7]));
        };

        return { total (l), total (r) };
    }

    struct PreciseDot
    {
        double left = 0.0;
        double right = 0.0;
        double magnitude = 0.0; // the sum of the products' magnitudes, the larger channel's
    };

    // The same read with its products summed in double precision.
    PreciseDot preciseDot (const SincRows& rows, const Taps& left, const Taps& right)
    {
        double l = 0.0, r = 0.0, magnitudeLeft = 0.0, magnitudeRight = 0.0;

        for (std::size_t tap = 0; tap < left.size(); ++tap)
        {
            const float lower = rows.a[tap] + rows.aStep[tap] * rows.phaseFraction;
            const float upper = rows.b[tap] + rows.bStep[tap] * rows.phaseFraction;
            const float c = lower + (upper - lower) * rows.variantFraction;
            l += static_cast<double> (c) * static_cast<double> (left[tap]);
            r += static_cast<double> (c) * static_cast<double> (right[tap]);
            magnitudeLeft += std::abs (static_cast<double> (c) * static_cast<double> (left[tap]));
            magnitudeRight += std::abs (static_cast<double> (c) * static_cast<double> (right[tap]));
        }

        return { l, r, std::max (magnitudeLeft, magnitudeRight) };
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

    std::uint32_t bitsOf (float x)
    {
        return std::bit_cast<std::uint32_t> (x);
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

// Every form must give the bits of the plain formula, also when the read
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

    std::vector<SincRead> run;
    std::vector<std::pair<float, float>> expectedRun;

    for (const auto& c : cases)
    {
        const SincRows rows { table.row (c.variant, c.phase), table.step (c.variant, c.phase),
                              table.row (c.variant + 1, c.phase), table.step (c.variant + 1, c.phase),
                              c.phaseFraction, c.variantFraction };
        const auto expected = referenceDot (rows, left, right);
        run.push_back ({ rows, left.data(), right.data() });
        expectedRun.push_back (expected);

        for (const auto form : { SincForm::narrow, SincForm::wide, SincForm::widest, fastestSincForm() })
        {
            float sumLeft = 0.0f, sumRight = 0.0f;
            sincDot (rows, left.data(), right.data(), sumLeft, sumRight, form);
            EXPECT_EQ (bitsOf (sumLeft), bitsOf (expected.first)) << c.name;
            EXPECT_EQ (bitsOf (sumRight), bitsOf (expected.second)) << c.name;
        }

        // Single precision sums stay close to double precision ones.
        const auto precise = preciseDot (rows, left, right);
        EXPECT_NEAR (expected.first, precise.left, 0x1.0p-20 * precise.magnitude) << c.name;
        EXPECT_NEAR (expected.second, precise.right, 0x1.0p-20 * precise.magnitude) << c.name;
    }

    // Runs share the adding up of four reads at a time; the rest go one by one.
    for (const auto form : { SincForm::narrow, SincForm::wide, SincForm::widest })
    {
        std::vector<float> runLeft (run.size()), runRight (run.size());
        sincDotRun (run.data(), run.size(), runLeft.data(), runRight.data(), form);

        for (std::size_t k = 0; k < run.size(); ++k)
        {
            EXPECT_EQ (bitsOf (runLeft[k]), bitsOf (expectedRun[k].first)) << cases[k].name;
            EXPECT_EQ (bitsOf (runRight[k]), bitsOf (expectedRun[k].second)) << cases[k].name;
        }
    }
}

// Zero coefficients of either sign and silent windows: leaving the upper
// rows out may turn a coefficient's zero to -0, and the vector sums start at
// their first products, which may be -0; neither may reach a total, one read
// at a time or four.
TEST (SincKernels, SignedZerosLeaveTheSumsAsThePlainFormulaGives)
{
    Taps zeros {}, negativeZeros {}, ones {};
    negativeZeros.fill (-0.0f);
    ones.fill (1.0f);
    const auto samples = noise (99u);
    // -0 under the first half of the window, sound under the rest.
    auto silentStart = samples;
    std::fill (silentStart.begin(), silentStart.begin() + 32, -0.0f);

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
        { "negative zero window", &ones, &negativeZeros },
        { "window silent at its start", &ones, &silentStart },
    };

    for (const auto& c : cases)
    {
        const SincRows rows { c.rows->data(), c.rows->data(), c.rows->data(), c.rows->data(), 0.5f, 0.0f };
        const auto expected = referenceDot (rows, *c.left, *c.left);
        const std::vector<SincRead> run (5, SincRead { rows, c.left->data(), c.left->data() });

        for (const auto form : { SincForm::narrow, SincForm::wide, SincForm::widest })
        {
            float sumLeft = 1.0f, sumRight = 1.0f;
            sincDot (rows, c.left->data(), c.left->data(), sumLeft, sumRight, form);
            EXPECT_EQ (bitsOf (sumLeft), bitsOf (expected.first)) << c.name;
            EXPECT_EQ (bitsOf (sumRight), bitsOf (expected.second)) << c.name;

            std::vector<float> runLeft (run.size(), 1.0f), runRight (run.size(), 1.0f);
            sincDotRun (run.data(), run.size(), runLeft.data(), runRight.data(), form);

            for (std::size_t k = 0; k < run.size(); ++k)
            {
                EXPECT_EQ (bitsOf (runLeft[k]), bitsOf (expected.first)) << c.name << ", read " << k << " of a run";
                EXPECT_EQ (bitsOf (runRight[k]), bitsOf (expected.second)) << c.name << ", read " << k << " of a run";
            }
        }
    }
}
} // namespace zunor
