#include "engine/generators/SynthOscillators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zunor
{
// The mip levels' logarithm must stay within a few units of the last place
// of the library's: at powers of two, either side of the square root of two
// where the mantissa is folded, and up to the largest loads.
TEST (SynthOscillators, LogarithmAboveOneMatchesTheLibrary)
{
    const double cases[] = { 1.0000001, 1.001, 1.25, 1.4142135623730949, 1.4142135623730951, 1.4142135623730954,
                             1.9999999, 2.0, 2.0000001, 3.0, 4.0, 7.3, 64.0, 100.5, 1.0e6, 1.0e300 };

    for (const auto x : cases)
    {
        const auto expected = std::log2 (x);
        const auto place = std::nextafter (std::abs (expected), std::numeric_limits<double>::infinity()) - std::abs (expected);
        EXPECT_LE (std::abs (log2AboveOne (x) - expected), 4.0 * std::max (place, 0x1.0p-52)) << x;
    }

    for (double x = 1.01; x < 300.0; x *= 1.0731)
        EXPECT_NEAR (log2AboveOne (x), std::log2 (x), 1.0e-15) << x;
}

TEST (SynthOscillators, MipLevelsSpanTheTablesAndReadTheRichestForOddLoads)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ (mipLevel (0.001, 64.0, 6.0), 0.0);
    EXPECT_EQ (mipLevel (nan, 64.0, 6.0), 0.0);
    EXPECT_EQ (mipLevel (-0.5, 64.0, 6.0), 0.0);
    EXPECT_NEAR (mipLevel (0.225 / 64.0 * 8.0, 64.0, 6.0), 3.0, 1.0e-15);
    EXPECT_EQ (mipLevel (0.5, 64.0, 6.0), 6.0);
    EXPECT_EQ (mipLevel (std::numeric_limits<double>::infinity(), 15.0, 3.0), 3.0);
}
} // namespace zunor
