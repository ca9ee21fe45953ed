#include "engine/generators/OctaveParts.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace zunor
{
// Whole plus fraction stays within 4e-16 per octave of log2, over speeds
// near 1 (where the fraction is small), across the mantissa's split at
// sqrt 2, at exact powers of two and at the range's ends, in runs long and
// short enough to take every form, which all give the same bits.
TEST (OctaveParts, SumToLog2AndSplitAtTheSquareRootOfTwo)
{
    std::vector<double> x { 1.0, 0.5, 2.0, 1024.0, 1.0 + 0x1.0p-52, 1.0 - 0x1.0p-53, 1.4142135623730950, 1.4142135623730951,
                            0.7071067811865475, 1.0e-300, 1.0e300, DBL_MIN, DBL_MAX, 1.0e-310, 5.0e-324 };

    for (double r = 0.25; r < 8.0; r *= 1.0137)
        x.push_back (r);

    for (double r = 1.0; r < 1.001; r += 0.0000137)
        x.push_back (r);

    // Thirteen values take eight, four and one at a time where the processor has the wider forms.
    for (const auto count : { x.size(), std::size_t { 13 }, std::size_t { 3 } })
    {
        std::vector<double> whole (count), fraction (count);
        octaveParts (x.data(), count, whole.data(), fraction.data());

        for (std::size_t k = 0; k < count; ++k)
        {
            const auto expected = std::log2 (x[k]);
            EXPECT_NEAR (whole[k] + fraction[k], expected, 4.0e-16 * std::max (1.0, std::abs (expected))) << x[k];
            EXPECT_EQ (whole[k], std::round (whole[k])) << x[k];
            EXPECT_LE (std::abs (fraction[k]), 0.5 + 1.0e-15) << x[k];
            // The fraction keeps the sign of log2 below one octave.
            if (whole[k] == 0.0)
                EXPECT_EQ (fraction[k] > 0.0, x[k] > 1.0) << x[k];

            // One value alone takes the one-at-a-time form: the same bits.
            double aloneWhole = 0.0, aloneFraction = 0.0;
            octaveParts (&x[k], 1, &aloneWhole, &aloneFraction);
            EXPECT_EQ (aloneWhole, whole[k]) << x[k];
            EXPECT_EQ (aloneFraction, fraction[k]) << x[k];
        }
    }
}

// A value scaled by a power of two keeps its fraction bit for bit, also when
// four values go through at once and when one of them is not positive.
TEST (OctaveParts, PowersOfTwoChangeOnlyTheWholePart)
{
    const std::vector<double> x { 1.3, 2.9, 0.77, 1.000001, 1.9, 3.3, 0.001, 5.5 };
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    for (const auto scale : { 0.5, 2.0, 1024.0, 0x1.0p-40 })
    {
        std::vector<double> scaled;

        for (const auto v : x)
            scaled.push_back (v * scale);

        std::vector<double> whole (x.size()), fraction (x.size()), scaledWhole (x.size()), scaledFraction (x.size());
        octaveParts (x.data(), x.size(), whole.data(), fraction.data());
        octaveParts (scaled.data(), scaled.size(), scaledWhole.data(), scaledFraction.data());

        for (std::size_t k = 0; k < x.size(); ++k)
        {
            EXPECT_EQ (scaledFraction[k], fraction[k]) << x[k] << " x " << scale;
            EXPECT_EQ (scaledWhole[k], whole[k] + std::log2 (scale)) << x[k] << " x " << scale;
        }
    }

    // Values that are not positive and finite go to log2 with whole 0 and
    // leave their neighbours in the step as they were.
    std::vector<double> mixed { 1.3, -1.0, 0.0, nan, std::numeric_limits<double>::infinity(), 2.9, 0.77, 1.9 };
    std::vector<double> whole (mixed.size()), fraction (mixed.size()), alone (1), aloneFraction (1);
    octaveParts (mixed.data(), mixed.size(), whole.data(), fraction.data());

    for (std::size_t k = 0; k < mixed.size(); ++k)
    {
        octaveParts (&mixed[k], 1, alone.data(), aloneFraction.data());
        EXPECT_EQ (whole[k], alone[0]) << mixed[k];

        if (std::isnan (aloneFraction[0]))
            EXPECT_TRUE (std::isnan (fraction[k])) << mixed[k];
        else
            EXPECT_EQ (fraction[k], aloneFraction[0]) << mixed[k];
    }

    EXPECT_EQ (whole[1], 0.0);
    EXPECT_TRUE (std::isnan (fraction[1]));
    EXPECT_EQ (fraction[2], -std::numeric_limits<double>::infinity());
    EXPECT_EQ (fraction[4], std::numeric_limits<double>::infinity());
}
} // namespace zunor
