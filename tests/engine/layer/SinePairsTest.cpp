#include "engine/layer/SinePairs.h"

#include "engine/ProcessorFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zunor
{
namespace
{
// Across the quarter-turn edges, on both sides of 0, tiny arguments and
// zeros, and the large and non-finite ones sineOf leaves to the library.
std::vector<double> sineArguments()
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

    return values;
}

std::uint64_t bits (double v)
{
    return std::bit_cast<std::uint64_t> (v);
}
} // namespace

#if defined(__SSE2__)
// Both lanes give sineOf's bits, whatever the other lane holds.
TEST (SinePairsTest, EachLaneIsSineOfBitForBit)
{
    const auto values = sineArguments();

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

#if ZUNOR_SINE_QUADS
namespace
{
ZUNOR_SINE_QUADS_KERNEL void sineOfQuadInto (const double* in, double* out)
{
    _mm256_storeu_pd (out, sineOfQuad (_mm256_loadu_pd (in)));
}
} // namespace

// Every lane of the four gives sineOf's bits, whichever lane a value takes
// and whatever the others hold.
TEST (SinePairsTest, EachLaneOfFourIsSineOfBitForBit)
{
    if (! processorHasAvx2())
        GTEST_SKIP() << "this processor has no AVX2";

    const auto values = sineArguments();
    const auto n = values.size();

    for (std::size_t i = 0; i < n; ++i)
    {
        for (const auto far : { values[(i + 11) % n], 5.0e6 })
        {
            double in[4] { values[i], values[(i + 7) % n], values[(i + 3) % n], far };

            for (std::size_t turn = 0; turn < 4; ++turn)
            {
                double out[4];
                sineOfQuadInto (in, out);

                for (std::size_t lane = 0; lane < 4; ++lane)
                    EXPECT_EQ (bits (out[lane]), bits (sineOf (in[lane]))) << in[lane] << " in lane " << lane;

                std::rotate (in, in + 1, in + 4);
            }
        }
    }
}
#endif
} // namespace zunor
