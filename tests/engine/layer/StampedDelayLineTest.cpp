#include "engine/layer/StampedDelayLine.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
zunor::StampedDelayLine makeRamp (std::size_t length)
{
    zunor::StampedDelayLine line;
    line.prepare (length);

    for (std::size_t i = 0; i < length; ++i)
        line.write (static_cast<float> (i + 1));

    return line;
}
} // namespace

TEST (StampedDelayLine, PrepareGivesSilenceOfAtLeastFourSamples)
{
    zunor::StampedDelayLine line;
    line.prepare (1);
    EXPECT_EQ (line.length(), 4u);
    EXPECT_EQ (line.generation, 1u);
    EXPECT_EQ (line.position, 0u);
    EXPECT_EQ (line.read (1.0), 0.0f);
    EXPECT_EQ (line.read (2.0), 0.0f);
}

TEST (StampedDelayLine, ReadsBackWithClampedDelayAndInterpolation)
{
    auto line = makeRamp (10); // holds 1..10, the newest (10) one sample back

    EXPECT_EQ (line.read (1.0), 10.0f);
    EXPECT_EQ (line.read (3.0), 8.0f);
    EXPECT_FLOAT_EQ (line.read (2.25), 8.75f);
    EXPECT_EQ (line.read (0.0), line.read (1.0));
    EXPECT_EQ (line.read (-5.0), line.read (1.0));
    EXPECT_EQ (line.read (100.0), line.read (8.0)); // length - 2
    EXPECT_EQ (line.read (8.0), 3.0f);
}

TEST (StampedDelayLine, ClearForgetsEverythingWithoutTouchingMemory)
{
    auto line = makeRamp (16);
    line.clear();

    EXPECT_EQ (line.position, 0u);
    EXPECT_EQ (line.generation, 2u);
    EXPECT_EQ (line.samples[5], 6.0f); // still in memory

    for (double d = 1.0; d <= 14.0; d += 0.5)
        EXPECT_EQ (line.read (d), 0.0f) << d;

    line.write (0.5f);
    EXPECT_EQ (line.read (1.0), 0.5f);
    EXPECT_EQ (line.read (2.0), 0.0f);
    EXPECT_FLOAT_EQ (line.read (1.5), 0.25f);
}

TEST (StampedDelayLine, WrapOfTheGenerationClearsAllStamps)
{
    zunor::StampedDelayLine line;
    line.prepare (8);
    line.write (1.0f); // stamped with generation 1

    // Jump to the last generation before the wrap; the old sample keeps stamp 1.
    line.generation = std::numeric_limits<std::uint32_t>::max();
    line.write (2.0f);
    line.clear();

    EXPECT_EQ (line.generation, 1u);

    for (auto stamp : line.stamps)
        EXPECT_EQ (stamp, 0u);

    for (double d = 1.0; d <= 6.0; d += 1.0)
        EXPECT_EQ (line.read (d), 0.0f) << d;
}

TEST (StampedDelayLine, AllpassImpulseResponse)
{
    zunor::StampedDelayLine line;
    line.prepare (16);
    const auto g = 0.5f;
    const auto delay = 4.0;
    float response[12];

    for (int n = 0; n < 12; ++n)
        response[n] = line.processAllpass (n == 0 ? 1.0f : 0.0f, delay, g);

    EXPECT_FLOAT_EQ (response[0], -g);

    for (int n = 1; n < 4; ++n)
        EXPECT_EQ (response[n], 0.0f);

    EXPECT_FLOAT_EQ (response[4], 1.0f - g * g);
    EXPECT_FLOAT_EQ (response[8], (1.0f - g * g) * g);
}

TEST (StampedDelayLine, ReadsAcrossTheWrapOnceFullyWritten)
{
    // 14 writes into 10 samples: the line holds 5..14, the newest at index 3.
    auto line = makeRamp (10);

    for (int v = 11; v <= 14; ++v)
        line.write (static_cast<float> (v));

    for (int d = 1; d <= 8; ++d)
        EXPECT_EQ (line.read (static_cast<double> (d)), static_cast<float> (15 - d)) << d;

    EXPECT_FLOAT_EQ (line.read (4.5), 10.5f); // between index 9 and index 0
    EXPECT_FLOAT_EQ (line.read (3.25), 11.75f);

    // Cleared, the old round reads as silence again until written over.
    line.clear();
    line.write (2.0f);
    EXPECT_EQ (line.read (1.0), 2.0f);
    EXPECT_EQ (line.read (2.0), 0.0f);
    EXPECT_EQ (line.read (8.0), 0.0f);
}
