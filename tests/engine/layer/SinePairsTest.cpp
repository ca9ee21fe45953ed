#include "engine/layer/SinePairs.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zunor
{
#if defined(__SSE2__)
// Both lanes give sineOf's bits, whatever the other lane holds: across the
// quarter-turn edges, on both sides of 0, for tiny arguments and zeros, and
// for the large and non-finite ones sineOf leaves to the library.
TEST (SinePairsTest, EachLaneIsSineOfBitForBit)
{
    std::vector<double> values { 0.0, -0.0, 1.0e-12, -1.0e-300, 7.450580596923828125e-9, 3.9e5, -3.9e5, 4.0e5, -1.0e7,
                                 std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() };

    for (int quarter = -8; quarter <= 8; ++quarter)
    {
        const auto edge = (quarter + 0.5) * 1.5707963267948966;
        values.insert (values.end(), { edge, std::nextafter (edge, -1.0e9), std::nextafter (edge, 1.0e9) });
    }

    for (double x = -40.0; x < 40.0; x += 0.01731)
        values.push_back (x);

    const auto bits = [] (double v) { return std::bit_cast<std::uint64_t> (v); };

    for (std::size_t i = 0; i < values.size(); ++i)
    {
        // Each value beside a neighbour, and beside one that takes the library path.
        for (const auto other : { values[(i + 7) % values.size()], 5.0e6 })
        {
            alignas (16) double out[2];
            _mm_store_pd (out, sineOfPair (_mm_set_pd (other, values[i])));
            EXPECT_EQ (bits (out[0]), bits (sineOf (values[i]))) << values[i];
            EXPECT_EQ (bits (out[1]), bits (sineOf (other))) << other;
        }
    }
}
#endif
} // namespace zunor
