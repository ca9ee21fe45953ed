#include "engine/layer/InlineMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zunor
{
TEST (InlineMathTest, CosineSineAndFloorFollowTheLibrary)
{
    constexpr double twoPi = 6.283185307179586476925286766559;
    const auto same = [] (double a, double b) { return (std::isnan (a) && std::isnan (b)) || (a == b && std::signbit (a) == std::signbit (b)); };

    // Cosine of turns: quarter-turn edges, their neighbours and a dense sweep
    // agree with the library to within a couple of rounding steps.
    std::vector<double> turns { 0.0, 1.0e-300, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0 };

    for (const auto edge : { 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875 })
        turns.insert (turns.end(), { std::nextafter (edge, 0.0), std::nextafter (edge, 1.0) });

    for (double t = 0.0; t < 1.0; t += 0.000137)
        turns.push_back (t);

    for (const auto t : turns)
        EXPECT_NEAR (cosineOfTurns (t), std::cos (twoPi * t), 1.0e-15) << t;

    // Outside 0..1 (and for NaN) it is the library cosine itself.
    for (const auto t : { -0.3, -1.0e-9, 1.7, 1.0e9, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
        EXPECT_TRUE (same (cosineOfTurns (t), std::cos (twoPi * t))) << t;

    // Sine: over the range the chorus, the pan wobble and the LFOs use.
    for (double x = -2000.0; x < 2000.0; x += 0.0731)
        EXPECT_NEAR (sineOf (x), std::sin (x), 4.0e-16 * std::max (1.0, std::abs (x) / 1000.0)) << x;

    for (const auto x : { 0.0, -0.0, 1.0e-12, -1.0e-300, 1.5707963267948966, -3.141592653589793, 3.9e5 })
        EXPECT_NEAR (sineOf (x), std::sin (x), 1.0e-15 * std::max (1.0, std::abs (x))) << x;

    // Tiny arguments and zeros come back as they are, signs included; large
    // and non-finite ones go to the library.
    for (const auto x : { 0.0, -0.0, 1.0e-12, -1.0e-300, 4.0e5, -1.0e7, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN() })
        EXPECT_TRUE (same (sineOf (x), std::sin (x))) << x;

    // floorOf is std::floor exactly, on both sides of its fast range.
    for (const auto x : { 0.0, -0.0, 1.0e-300, 0.5, 0.9999999999999999, 1.0, 2.5, 4503599627370497.0, 1.0e18, 8.9e18, 9.5e18,
                          -0.5, -3.0, -1.0e30, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
        EXPECT_TRUE (same (floorOf (x), std::floor (x))) << x;
}
} // namespace zunor
