#include "engine/vedazar/CycleFollower.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;

    // Runs the follower for `samples` samples from time `start`; returns the last result.
    double follow (CycleFollower& follower, int samples, double start, double ratio, double offset, double startValue,
                   double scale, double period, double cycleSeconds = 8.0)
    {
        double result = 0.0;

        for (int i = 0; i < samples; ++i)
            result = follower.advance (true, ratio, offset, cycleSeconds, rate, startValue, start + i / rate, scale, period);

        return result;
    }
} // namespace

TEST (CycleFollower, DisabledPassesTheStartValueAndForgetsItsPhase)
{
    CycleFollower follower;
    follow (follower, 10, 0.0, 1.0, 0.0, 0.25, 1.0, 1.0);
    EXPECT_TRUE (follower.active);

    EXPECT_DOUBLE_EQ (follower.advance (false, 1.0, 0.0, 8.0, rate, 0.7, 1.0, 1.0, 1.0), 0.7);
    EXPECT_FALSE (follower.active);
}

TEST (CycleFollower, TravelsOneOctavePerCycleInTheToneDirection)
{
    // One second of a falling tone whose travel ratio is 1 per 8 s cycle.
    CycleFollower follower;
    const auto result = follow (follower, static_cast<int> (rate), 0.0, 1.0, 0.0, 5.0, -1.0, 16.0);
    EXPECT_NEAR (result, 5.0 - 0.125, 1.0e-5);
    EXPECT_NEAR (follower.rate, -0.125, 1.0e-12);

    // Falling through 0 wraps to just under 16.
    CycleFollower wrapping;
    const auto wrapped = follow (wrapping, static_cast<int> (rate), 0.0, 1.0, 0.0, 0.05, -1.0, 16.0);
    EXPECT_NEAR (wrapped, 16.0 - 0.075, 1.0e-5);
}

TEST (CycleFollower, OffsetIsTakenAtOnceOnlyAtTheStartOfPlayback)
{
    CycleFollower atStart;
    EXPECT_NEAR (atStart.advance (true, 1.0, 0.5, 8.0, rate, 0.1, 0.0, 1.0, 1.0), 0.6, 1.0e-12);

    // Linked while playing: no jump, the offset glides in over about 30 ms.
    CycleFollower midway;
    EXPECT_NEAR (midway.advance (true, 1.0, 0.4, 8.0, rate, 0.1, 2.0, 1.0, 1.0), 0.1, 1.0e-3);
    follow (midway, static_cast<int> (0.03 * rate) - 1, 2.0, 1.0, 0.4, 0.1, 1.0, 1.0);
    EXPECT_NEAR (midway.offset, 0.4 * (1.0 - std::exp (-1.0)), 0.005);
}

TEST (CycleFollower, OffsetTakesTheShorterWayAroundThePeriod)
{
    CycleFollower follower;
    follower.advance (true, 1.0, 0.1, 8.0, rate, 0.0, 0.0, 1.0, 1.0);

    // From 0.1 to 0.9 the short way is down through 0, a move of -0.2.
    follow (follower, 48, 1.0, 1.0, 0.9, 0.0, 1.0, 1.0);
    EXPECT_LT (follower.offset, 0.1);
    follow (follower, static_cast<int> (rate), 1.0, 1.0, 0.9, 0.0, 1.0, 1.0);
    EXPECT_NEAR (follower.offset, -0.1, 1.0e-6);
}

TEST (CycleFollower, RateChangesGlide)
{
    CycleFollower follower;
    follow (follower, 100, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0);
    follow (follower, static_cast<int> (0.03 * rate), 1.0, 2.0, 0.0, 0.0, 1.0, 1.0);
    EXPECT_NEAR (follower.rate, 0.125 + 0.125 * (1.0 - std::exp (-1.0)), 0.002);
}

TEST (CycleFollower, WrapsIntoAnyPeriod)
{
    // The engine uses periods 1 and 16; others must wrap the same way.
    struct Case
    {
        double period;
        double startValue;
        double scale;
        double expected; // after one second at ratio 1 per 8 s cycle
    };

    constexpr Case cases[] = {
        { 1.0, 0.95, 1.0, 0.075 },
        { 16.0, 15.95, 1.0, 0.075 },
        { 3.0, 2.95, 1.0, 0.075 },
        { 3.0, 0.05, -1.0, 2.925 },
        { 0.1, 0.05, 1.0, 0.075 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.period);
        CycleFollower follower;
        const auto result = follow (follower, static_cast<int> (rate), 0.0, 1.0, 0.0, c.startValue, c.scale, c.period);
        EXPECT_NEAR (result, c.expected, 1.0e-5);
        EXPECT_GE (result, 0.0);
        EXPECT_LT (result, c.period);
    }
}
} // namespace zunor

TEST (CycleFollower, StepFollowsASampleRateChange)
{
    // The same follower moved to twice the rate gains half as much per sample.
    zunor::CycleFollower follower;
    double previous = 0.0;

    for (int n = 0; n < 5000; ++n)
        previous = follower.advance (true, 1.0, 0.0, 2.0, 48000.0, 0.0, n / 48000.0, 1.0, 1.0);

    const auto at48 = follower.advance (true, 1.0, 0.0, 2.0, 48000.0, 0.0, 1.0, 1.0, 1.0) - previous;
    previous = follower.advance (true, 1.0, 0.0, 2.0, 96000.0, 0.0, 1.0, 1.0, 1.0);

    for (int n = 0; n < 20000; ++n)
        previous = follower.advance (true, 1.0, 0.0, 2.0, 96000.0, 0.0, 1.0 + n / 96000.0, 1.0, 1.0);

    const auto at96 = follower.advance (true, 1.0, 0.0, 2.0, 96000.0, 0.0, 1.2, 1.0, 1.0) - previous;
    EXPECT_NEAR (at48, 0.5 / 48000.0, 1.0e-12);
    EXPECT_NEAR (at96, 0.5 / 96000.0, 1.0e-12);
}
