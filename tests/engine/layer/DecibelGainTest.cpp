#include "engine/layer/DecibelGain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// The worst relative error against the exact gain over dB in -range..range,
// with the lanes checked against the float form on the way.
double worstError (float range, float step, bool& lanesAgree)
{
    auto worst = 0.0;
    lanesAgree = true;

    for (auto dB = -range; dB <= range; dB += step)
    {
        const auto exact = std::pow (10.0, static_cast<double> (dB) / 20.0);
        const auto gain = zunor::decibelGain (dB);
        worst = std::max (worst, std::abs (static_cast<double> (gain) - exact) / exact);

#if ZUNOR_EFFECT_LANES
        const auto lanes = zunor::decibelGainLanes (zunor::effectLanes::Lanes { dB, -dB, 0.5f * dB, dB });
        const float expected[4] { gain, zunor::decibelGain (-dB), zunor::decibelGain (0.5f * dB), gain };

        for (int l = 0; l < 4; ++l)
        {
            const float lane = lanes[l];

            if (std::memcmp (&lane, &expected[l], sizeof (float)) != 0)
                lanesAgree = false;
        }
#endif
    }

    return worst;
}
} // namespace

TEST (DecibelGain, KeepsToTheExactGainAndTheLanesToTheFloatForm)
{
    struct Case
    {
        float range;
        float step;
        double bound;
    };

    // The lifts and the makeup stay within the first range.
    for (const auto& c : { Case { 24.0f, 0.0000613f, 2.0e-7 }, Case { 750.0f, 0.00171f, 4.0e-6 } })
    {
        bool lanesAgree = false;
        EXPECT_LT (worstError (c.range, c.step, lanesAgree), c.bound) << c.range;
        EXPECT_TRUE (lanesAgree) << c.range;
    }
}

TEST (DecibelGain, ExactPointsAndTheEnds)
{
    const auto infinity = std::numeric_limits<float>::infinity();
    EXPECT_EQ (zunor::decibelGain (0.0f), 1.0f);
    EXPECT_EQ (zunor::decibelGain (-0.0f), 1.0f);
    EXPECT_NEAR (zunor::decibelGain (20.0f), 10.0f, 10.0f * 2.0e-7f);
    EXPECT_NEAR (zunor::decibelGain (-6.0206f), 0.5f, 0.5f * 2.0e-7f);

    // Far out the gain holds at that of +-758.6 dB instead of running to 0 or infinity.
    EXPECT_EQ (zunor::decibelGain (-infinity), std::ldexp (1.0f, -126));
    EXPECT_EQ (zunor::decibelGain (infinity), std::ldexp (1.0f, 126));
    EXPECT_EQ (zunor::decibelGain (1.0e6f), std::ldexp (1.0f, 126));
    EXPECT_TRUE (std::isnan (zunor::decibelGain (std::numeric_limits<float>::quiet_NaN())));
}
