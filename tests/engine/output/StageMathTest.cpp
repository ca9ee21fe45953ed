/*
 * Pushes eight filter cases through processSection() one lane at a time and through
 * processSectionLanes() in a single call, then compares the outputs and both state values. The
 * one-lane results serve as the expected values, so the test pins agreement between the two forms
 * and not the filter response itself.
 */
#include "engine/output/StageMath.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

namespace
{
using zunor::stage::BiquadCoefficients;
using zunor::stage::BiquadLanes;
using zunor::stage::BiquadState;

constexpr std::size_t laneCount = 8;
constexpr auto inf = std::numeric_limits<double>::infinity();
constexpr auto nan = std::numeric_limits<double>::quiet_NaN();

// The lane-wise section must give exactly what the one-lane section gives,
// guards included, and must keep lanes independent: a lane that overflows or
// is fed NaN clears only itself.
TEST (StageMath, SectionLanesMatchSingleSectionsExactly)
{
    struct Case
    {
        const char* name;
        BiquadCoefficients coefficients;
        double input;
        BiquadState state;
    };

    const auto lowShelf = zunor::stage::lowShelfSection (48000.0, 120.0, zunor::stage::butterworthQ, 1.4);
    // Extra entries beyond laneCount do not compile. In the overflow case 1.0e300 times 1.0e10
    // exceeds the largest double, about 1.8e308, so a finite input yields infinity. In the tiny
    // case the products are only 1.0e-33.
    const std::array<Case, laneCount> cases { {
        { "ordinary", lowShelf, 0.3, { 0.01, -0.02 } },
        { "negative input", lowShelf, -0.7, { -0.2, 0.1 } },
        { "tiny states are flushed", { 1.0, 1.0e-30, 1.0e-30, 0.0, 0.0 }, 1.0e-3, { 0.0, 0.0 } },
        { "NaN input clears", lowShelf, nan, { 0.5, 0.5 } },
        { "infinite input clears", lowShelf, inf, { 0.5, 0.5 } },
        { "overflowing state clears", { 1.0, 1.0e300, 0.0, 0.0, 0.0 }, 1.0e10, { 0.0, 0.0 } },
        { "NaN state clears", lowShelf, 0.1, { nan, 0.0 } },
        { "pass-through", zunor::stage::passThroughSection(), 0.25, { 0.0, 0.0 } },
    } };

    // The lanes share one section, so each case sits in one lane while the
    // other lanes carry ordinary signal.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        BiquadLanes<laneCount> lanes;
        std::array<double, laneCount> x {};
        std::array<BiquadState, laneCount> expectedStates {};
        std::array<double, laneCount> expected {};

        for (std::size_t i = 0; i < laneCount; ++i)
        {
            // Lane 3 has neighbours on both sides, and their values differ by index: lane 5 starts
            // with s1 = 0.005 and input 0.5.
            const auto isCase = i == 3;
            const BiquadState start = isCase ? c.state : BiquadState { 0.001 * static_cast<double> (i), 0.0 };
            lanes.s1[i] = start.s1;
            lanes.s2[i] = start.s2;
            x[i] = isCase ? c.input : 0.1 * static_cast<double> (i);
            expectedStates[i] = start;
            // This has to run before the lane-wise call, which overwrites x with its outputs.
            expected[i] = zunor::stage::processSection (c.coefficients, expectedStates[i], x[i]);
        }

        zunor::stage::processSectionLanes (c.coefficients, lanes, x);

        for (std::size_t i = 0; i < laneCount; ++i)
        {
            // Comparing bit patterns lets identical NaNs match and tells 0.0 from -0.0, neither of
            // which a plain double comparison does.
            EXPECT_EQ (std::bit_cast<std::uint64_t> (x[i]), std::bit_cast<std::uint64_t> (expected[i])) << "lane " << i;
            EXPECT_EQ (std::bit_cast<std::uint64_t> (lanes.s1[i]), std::bit_cast<std::uint64_t> (expectedStates[i].s1)) << "lane " << i;
            EXPECT_EQ (std::bit_cast<std::uint64_t> (lanes.s2[i]), std::bit_cast<std::uint64_t> (expectedStates[i].s2)) << "lane " << i;
        }
    }
}
} // namespace
