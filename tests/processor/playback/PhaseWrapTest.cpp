#include "processor/playback/PhaseWrap.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace zunor
{
namespace
{
bool sameBits (double a, double b)
{
    return std::bit_cast<std::uint64_t> (a) == std::bit_cast<std::uint64_t> (b) || (std::isnan (a) && std::isnan (b));
}

// The reader's phase tracking depends on the wrap being the library's
// remainder exactly: a last-bit difference drifts the synthesis phases.
TEST (PhaseWrapTest, WrapsExactlyAsTheLibraryRemainder)
{
    constexpr auto halfTurn = fullTurn / 2.0;
    std::vector<double> values { 0.0, -0.0, fullTurn, -fullTurn, 2.0 * fullTurn, -3.0 * fullTurn, halfTurn, -halfTurn,
                                 std::numeric_limits<double>::denorm_min(), 1.0e-300, -1.0e-300, 1.0e14, -1.0e14, 1.0e16,
                                 -1.0e300, std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() };

    // Odd and even half turns (the ties) and their neighbours, where the
    // rounded quotient can name the wrong count of turns.
    for (int n = -4001; n <= 4001; n += 2)
    {
        for (const auto base : { n * halfTurn, (n + 1) * halfTurn, n * fullTurn + halfTurn, n * fullTurn - halfTurn })
        {
            auto below = base;
            auto above = base;

            for (int step = 0; step < 3; ++step)
            {
                values.push_back (below);
                values.push_back (above);
                below = std::nextafter (below, -1.0e300);
                above = std::nextafter (above, 1.0e300);
            }
        }
    }

    std::mt19937_64 random (40);

    for (const auto spread : { 4.0, 40.0, 1.0e4, 1.0e9, 1.0e14 })
    {
        std::uniform_real_distribution<double> values_ (-spread, spread);

        for (int i = 0; i < 20000; ++i)
            values.push_back (values_ (random));
    }

    // The pair form is the same angle within rounding and within half a turn
    // of 0 give or take the quotient's rounding, whatever the other lane
    // holds; it leaves only the rest to the exact form.
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const auto x = values[i];
        const auto exact = std::remainder (x, fullTurn);
        ASSERT_TRUE (sameBits (wrapToHalfTurn (x), exact)) << x << ": " << wrapToHalfTurn (x) << " and " << exact;

        for (const auto lane : { 0, 1 })
        {
            auto unreduced = pairOf (0.0);
            const auto neighbour = values[(i * 7919) % values.size()];
            const auto pair = lane == 0 ? DoublePair { x, neighbour } : DoublePair { neighbour, x };
            const auto wrapped = nearlyWrapToHalfTurn (pair, unreduced)[lane];
            const auto leftToTheExactForm = ! (std::abs (x / fullTurn) < 1048574.0);
            ASSERT_EQ (unreduced[lane], leftToTheExactForm ? 1.0 : 0.0) << x;

            if (! leftToTheExactForm)
            {
                ASSERT_LE (std::abs (wrapped), halfTurn + 1.0e-15 * (1.0 + std::abs (x))) << x << ": " << wrapped;
                ASSERT_LE (std::abs (std::remainder (wrapped - exact, fullTurn)), 1.0e-15) << x << ": " << wrapped << " and " << exact;
            }
        }
    }
}
} // namespace
} // namespace zunor
