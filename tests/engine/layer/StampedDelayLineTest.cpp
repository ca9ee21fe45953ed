#include "engine/layer/StampedDelayLine.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <vector>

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

namespace
{
std::uint32_t bitsOf (float x)
{
    return std::bit_cast<std::uint32_t> (x);
}

// A sample value no other index shares, so a read from the wrong place shows.
float valueFor (std::size_t n)
{
    return static_cast<float> (std::sin (0.37 * static_cast<double> (n) + 0.1)) + static_cast<float> (n % 7) * 0.125f;
}

// Delays that stress the rounding of readClamped's offset: whole numbers,
// halves, fractions a hair above and below whole numbers, values next to
// powers of two and the clamps at both ends.
std::vector<double> awkwardDelays (std::size_t size)
{
    const auto top = static_cast<double> (size) - 2.0;
    std::vector<double> delays { 1.0, 1.5, 2.0, 1.0 + 0x1p-30, 3.0 - 0x1p-40, 7.999999999, 8.0 + 0x1p-45, 0.3333333333333333,
                                 top, top - 0.5, top - 0x1p-38, 0.37 * static_cast<double> (size) + 1.0 / 3.0, -4.0, 1.0e9 };

    for (const auto d : { 63.0, 64.0, 1023.75, 4095.999, 4096.0 + 0x1p-33, 65535.5 })
        if (d < top)
            delays.push_back (d);

    return delays;
}
} // namespace

TEST (StampedDelayLine, SteadyReadsMatchReadClampedAtEveryPosition)
{
    // Each delay read at every position over three rounds of the line: the
    // first before the line is full, one across a clear, and with the delay
    // switching back and forth so that a kept run must not outlive its delay.
    for (const std::size_t size : { 4u, 5u, 9u, 64u, 1000u, 4099u, 20011u })
    {
        for (const auto wanted : awkwardDelays (size))
        {
            zunor::StampedDelayLine line;
            line.prepare (size);
            const auto delay = line.clampDelay (wanted);
            const auto other = line.clampDelay (wanted * 0.5 + 1.25);
            zunor::SteadyDelayRead steady, switching;

            for (std::size_t n = 0; n < 3 * size; ++n)
            {
                if (n == 2 * size + size / 3)
                    line.clear();

                const auto expected = line.readClamped (delay);
                ASSERT_EQ (bitsOf (steady.read (line, delay)), bitsOf (expected))
                    << "size " << size << ", delay " << delay << ", position " << line.position << ", write " << n;

                const auto switched = (n / 3) % 2 == 0 ? delay : other;
                ASSERT_EQ (bitsOf (switching.read (line, switched)), bitsOf (line.readClamped (switched)))
                    << "size " << size << ", delay " << switched << ", write " << n;

                line.write (valueFor (n));
            }
        }
    }
}

TEST (StampedDelayLine, BlockReadsMatchReadClampedAtEveryPosition)
{
    // A block of reads at every position over three rounds of the line (the
    // first before the line is full, one across a clear) against readClamped
    // at each position the block covers; the delays that would need samples
    // of the block itself are refused.
    for (const std::size_t size : { 9u, 1000u, 4099u })
    {
        const auto count = std::min<std::size_t> (64, size / 2);

        for (const auto wanted : awkwardDelays (size))
        {
            zunor::StampedDelayLine line;
            line.prepare (size);
            const auto delay = line.clampDelay (wanted);
            zunor::SteadyDelayRead steady;
            std::vector<float> block (count);

            for (std::size_t n = 0; n < 3 * size; ++n)
            {
                if (n == 2 * size + size / 3)
                    line.clear();

                if (steady.readBlock (line, delay, count, block.data()))
                {
                    ASSERT_GT (delay, static_cast<double> (count));
                    const auto position = line.position;
                    const auto filled = line.filled;

                    for (std::size_t k = 0; k < count; ++k)
                    {
                        // Where the line will be k writes on, its samples not yet overwritten.
                        line.position = (position + k) % size;
                        const auto expected = line.readClamped (delay);
                        line.position = position;
                        ASSERT_TRUE (filled || position + k < size);
                        ASSERT_EQ (bitsOf (block[k]), bitsOf (expected))
                            << "size " << size << ", delay " << delay << ", position " << position << ", read " << k;
                    }
                }

                line.write (valueFor (n));
            }
        }
    }
}

TEST (StampedDelayLine, SteadyReadsFollowAPositionThatJumps)
{
    // A kept run belongs to the positions it was made for; a line that is
    // written without the read (or read twice at one position) must not
    // shift the result.
    zunor::StampedDelayLine line;
    line.prepare (777);

    for (std::size_t n = 0; n < 777; ++n)
        line.write (valueFor (n));

    for (const auto delay : { 1.0, 17.25, 300.0 + 0x1p-36, 775.0 })
    {
        zunor::SteadyDelayRead steady;

        for (std::size_t n = 0; n < 3000; ++n)
        {
            ASSERT_EQ (bitsOf (steady.read (line, delay)), bitsOf (line.readClamped (delay))) << delay << " at " << n;

            if (n % 5 == 0)
                ASSERT_EQ (bitsOf (steady.read (line, delay)), bitsOf (line.readClamped (delay))) << delay << " again at " << n;

            for (std::size_t skip = 0; skip < 1 + (n % 11 == 0 ? n % 97 : 0); ++skip)
                line.write (valueFor (n + skip));
        }
    }
}

TEST (StampedDelayLine, SteadyReadsStartAfreshOnAResizedLine)
{
    // A run made on a long line must not carry over to the same line sized
    // again (a new sample rate), even for the very same delay and position.
    for (const auto [before, after, delay] : { std::tuple { 1000u, 600u, 300.0 }, std::tuple { 600u, 1000u, 300.0 },
                                               std::tuple { 5000u, 64u, 17.5 } })
    {
        zunor::StampedDelayLine line;
        line.prepare (before);

        for (std::size_t n = 0; n < before; ++n)
            line.write (valueFor (n));

        zunor::SteadyDelayRead steady;
        ASSERT_EQ (bitsOf (steady.read (line, delay)), bitsOf (line.readClamped (delay)));

        line.prepare (after);

        for (std::size_t n = 0; n < 2 * after; ++n)
        {
            ASSERT_EQ (bitsOf (steady.read (line, delay)), bitsOf (line.readClamped (delay))) << before << " to " << after << " at " << n;
            line.write (valueFor (n + 5));
        }
    }
}

TEST (StampedDelayLine, SteadyReadsOfManyLinesMatchReadClamped)
{
    // Eight lines of one size at different fill states and contents, each
    // read at its own delay (holding for a while, then moving every sample),
    // and six taps of one line.
    constexpr std::size_t size = 1500;
    std::array<zunor::StampedDelayLine, 8> lines;

    for (std::size_t k = 0; k < lines.size(); ++k)
    {
        lines[k].prepare (size);

        for (std::size_t n = 0; n < 200 * k; ++n)
            lines[k].write (valueFor (n * 3 + k));
    }

    std::array<zunor::SteadyDelayRead, 8> steady;
    std::array<zunor::SteadyDelayRead, 6> steadyTaps;

    for (std::size_t n = 0; n < 4 * size; ++n)
    {
        std::array<double, 8> delays;

        for (std::size_t k = 0; k < delays.size(); ++k)
            delays[k] = lines[k].clampDelay (n % 700 < 350 ? 3.0 + 170.37 * static_cast<double> (k)
                                                           : 1.0 + 0.0011 * static_cast<double> ((n % 997) * (k + 1)));

        std::array<float, 8> still;
        zunor::readSteadyLines<8> (steady.data(), lines.data(), 1, delays.data(), still.data());

        std::array<float, 6> taps;
        zunor::readSteadyLines<6> (steadyTaps.data(), &lines[3], 0, delays.data(), taps.data());

        for (std::size_t k = 0; k < lines.size(); ++k)
            ASSERT_EQ (bitsOf (still[k]), bitsOf (lines[k].readClamped (delays[k]))) << "line " << k << " at " << n;

        for (std::size_t k = 0; k < taps.size(); ++k)
            ASSERT_EQ (bitsOf (taps[k]), bitsOf (lines[3].readClamped (delays[k]))) << "tap " << k << " at " << n;

        std::array<float, 8> values;

        for (std::size_t k = 0; k < lines.size(); ++k)
            values[k] = valueFor (n + 11 * k);

        zunor::writeLines<8> (lines.data(), values.data());
    }
}

TEST (StampedDelayLine, WritingManyLinesEqualsWritingEach)
{
    // Lines at different positions and fill states (one cleared part-way)
    // written together and one by one end up the same in every field.
    constexpr std::size_t size = 300;
    std::array<zunor::StampedDelayLine, 4> together, single;

    for (auto* group : { &together, &single })
        for (std::size_t k = 0; k < group->size(); ++k)
        {
            (*group)[k].prepare (size);

            for (std::size_t n = 0; n < 130 * k; ++n)
                (*group)[k].write (valueFor (n));

            if (k == 3)
                (*group)[k].clear();
        }

    for (std::size_t n = 0; n < 2 * size + 7; ++n)
    {
        std::array<float, 4> values;

        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = valueFor (5 * n + k);

        zunor::writeLines<4> (together.data(), values.data());

        for (std::size_t k = 0; k < values.size(); ++k)
            single[k].write (values[k]);
    }

    for (std::size_t k = 0; k < together.size(); ++k)
    {
        EXPECT_EQ (together[k].samples, single[k].samples) << k;
        EXPECT_EQ (together[k].stamps, single[k].stamps) << k;
        EXPECT_EQ (together[k].position, single[k].position) << k;
        EXPECT_EQ (together[k].filled, single[k].filled) << k;
    }
}
