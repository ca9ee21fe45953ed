/*
 * Pins the small numeric helpers of the layer engines: clamping, the random generator, its seeds,
 * and a layer's end and length. Most expectations are exact, because a changed random sequence or
 * a length off by one sample would alter the rendered sound.
 */
#include "engine/LayerUtilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zunor
{
TEST (LayerUtilitiesTest, ClampFinite)
{
    const auto inf = std::numeric_limits<float>::infinity();
    // The columns are value, lower limit, upper limit, fallback and expected result. NaN and both
    // infinities give the fallback 0.55, while a finite value such as 1.5 goes to the nearer
    // limit.
    const float cases[][5] = {
        { std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f, 0.55f, 0.55f },
        { -inf, 0.0f, 1.0f, 0.55f, 0.55f },
        { inf, 0.0f, 1.0f, 0.55f, 0.55f },
        { 1.5f, 0.0f, 1.0f, 0.55f, 1.0f },
        { -0.5f, 0.0f, 1.0f, 0.55f, 0.0f },
        { 0.25f, 0.0f, 1.0f, 0.55f, 0.25f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (clampFinite (c[0], c[1], c[2], c[3]), c[4]) << c[0];
}

TEST (LayerUtilitiesTest, XorshiftSteps)
{
    std::uint32_t state = 1;
    // From 1, the shift left by 13 gives 8193, the shift right by 17 adds nothing, and the shift
    // left by 5 gives 262176 ^ 8193 = 270369.
    EXPECT_EQ (stepRandom (state), 270369u);

    state = 1;
    // 270369 without its low eight bits is 1056, which is then scaled by 2^-24 to about 0.000063.
    EXPECT_EQ (nextUnitRandom (state), 1056.0f * 0x1.0p-24f);
    EXPECT_EQ (state, 270369u);

    state = 1;
    EXPECT_EQ (nextBipolarRandom (state), 1056.0f * 0x1.0p-24f * 2.0f - 1.0f);

    // Values stay in range over a long run, and both halves of the bipolar range occur.
    state = 7419;
    // Each starts at the opposite end of the range, so the first draws replace them.
    float lowest = 1.0f, highest = -1.0f;

    for (int i = 0; i < 100000; ++i)
    {
        const auto unit = nextUnitRandom (state);
        ASSERT_GE (unit, 0.0f);
        ASSERT_LT (unit, 1.0f);
        const auto bipolar = nextBipolarRandom (state);
        ASSERT_GE (bipolar, -1.0f);
        ASSERT_LT (bipolar, 1.0f);
        lowest = std::min (lowest, bipolar);
        highest = std::max (highest, bipolar);
    }

    EXPECT_LT (lowest, -0.99f);
    EXPECT_GT (highest, 0.99f);
}

TEST (LayerUtilitiesTest, GeneratorStatesNeverStartAtZero)
{
    EXPECT_EQ (generatorRandomState (7419u, granularSeedMix), 7419u ^ granularSeedMix);
    // A seed equal to its mix cancels to 0, a state xorshift can never leave, so a replacement is
    // expected. The next line passes a replacement of its own.
    EXPECT_EQ (generatorRandomState (spectralSeedMix, spectralSeedMix), zeroSeedState);
    EXPECT_EQ (generatorRandomState (airSeedMix, airSeedMix, airGeneratorZeroSeedState), 7419u);
}

TEST (LayerUtilitiesTest, LayerSeedFollowsTheLock)
{
    RenderSettings settings;
    settings.seed = 123u;
    settings.layers[2].variationSeed = 999u;
    // The layer's own seed 999 is already set but has no effect until the lock is on, and then for
    // layer 2 alone.
    EXPECT_EQ (layerSeed (settings, 2), 123u);
    settings.layers[2].variationLocked = true;
    EXPECT_EQ (layerSeed (settings, 2), 999u);
    EXPECT_EQ (layerSeed (settings, 3), 123u);
}

TEST (LayerUtilitiesTest, LayerEndAndLength)
{
    struct Case
    {
        float endSeconds;
        bool open;
        double expected;
    };

    // With a 10-second sound, an end of 0, below 0 or past 10 gives 10. An open layer keeps its
    // end of 12, and with an end of 0 it has no end at all.
    const Case cases[] { { 0.0f, false, 10.0 }, { 12.0f, false, 10.0 }, { 4.0f, false, 4.0 }, { 12.0f, true, 12.0 },
                         { 0.0f, true, std::numeric_limits<double>::infinity() }, { -3.0f, false, 10.0 } };

    for (const auto& c : cases)
    {
        LayerSettings layer;
        layer.endSeconds = c.endSeconds;
        EXPECT_EQ (layerEndSeconds (layer, 10.0, c.open), c.expected) << c.endSeconds << (c.open ? " open" : "");
    }

    LayerSettings layer;
    EXPECT_EQ (layerLengthSamples (layer, 10.0, 48000.0), 480000);

    // Halves round to even at both ends.
    layer.startSeconds = 0.5f;
    layer.endSeconds = 3.5f;
    // At a rate of 1, seconds are samples: 3.5 rounds to 4 and 0.5 to 0. Rounding halves up would
    // make the start 1 and the length 3.
    EXPECT_EQ (layerLengthSamples (layer, 10.0, 1.0), 4 - 0);
    layer.startSeconds = 1.5f;
    EXPECT_EQ (layerLengthSamples (layer, 10.0, 1.0), 4 - 2);

    // Starting at or after the end still gives two samples.
    layer.startSeconds = 9.0f;
    layer.endSeconds = 4.0f;
    EXPECT_EQ (layerLengthSamples (layer, 10.0, 48000.0), 2);
}
} // namespace zunor
