#include "engine/layer/StampedDelayLine.h"

#include "support/SameBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

// The run forms of the delay line (a block of writes, a run of reads taken
// before the run's writes) against the sample-by-sample calls.
namespace zunor
{
namespace
{
    // Signed zeros among the values: a read that takes a weight-0 neighbour
    // from the wrong time shows up in the sign of its zero.
    float value (int n)
    {
        if (n % 5 == 0)
            return -0.0f;

        auto state = (std::uint32_t) n * 2654435761u + 12345u;
        state ^= state >> 15;
        return (float) (state & 0xffffu) / 32768.0f - 1.0f;
    }

    std::vector<float> stateOf (const StampedDelayLine& line)
    {
        auto state = line.samples;

        for (auto stamp : line.stamps)
            state.push_back (std::bit_cast<float> (stamp));

        state.push_back (std::bit_cast<float> ((std::uint32_t) line.position));
        state.push_back (line.filled ? 1.0f : 0.0f);
        state.push_back (std::bit_cast<float> (line.generation));
        return state;
    }

    struct LineCase
    {
        std::size_t length;
        int writtenBefore; // samples written since the last clear
        bool clearedAfterFilling;
        std::size_t count;
        double delay;
    };

    StampedDelayLine lineFor (const LineCase& c)
    {
        StampedDelayLine line;
        line.prepare (c.length);

        if (c.clearedAfterFilling)
        {
            for (int n = 0; n < (int) c.length + 3; ++n)
                line.write (100.0f + (float) n);

            line.clear();
        }

        for (int n = 0; n < c.writtenBefore; ++n)
            line.write (value (n));

        return line;
    }
} // namespace

TEST (StampedDelayLineRun, RunReadsGiveWhatReadsBetweenWritesGive)
{
    const LineCase cases[] = {
        { 300, 0, false, 64, 64.5 },         // nothing written yet
        { 300, 0, true, 64, 200.0 },         // only stale samples of the last generation
        { 300, 40, true, 64, 65.0 },         // the newest reads reach the first written sample
        { 300, 40, false, 64, 64.000001 },   // the smallest delay a run of 64 may read at
        { 300, 250, false, 64, 120.75 },     // the run would fill the line on the way
        { 300, 230, false, 64, 298.0 },      // the longest delay, partly unwritten
        { 300, 700, false, 64, 100.25 },     // filled, reads wrapping to the end
        { 300, 590, false, 64, 70.5 },       // filled, the position wrapping in the run
        { 300, 301, false, 1, 1.5 },         // a run of one
        { 37, 100, false, 7, 7.5 },          // a short line
        { 5000, 4090, false, 64, 2048.5 },   // offsets crossing a power of two
        { 5000, 12000, false, 63, 4095.875 },
        { 5000, 9000, true, 64, 3000.125 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "length " << c.length << " written " << c.writtenBefore << " count " << c.count
                                         << " delay " << c.delay);
        auto bySample = lineFor (c);
        auto inBlock = lineFor (c);
        auto readAhead = lineFor (c);
        const auto delay = bySample.clampDelay (c.delay);

        std::vector<float> expected, inputs;

        for (std::size_t n = 0; n < c.count; ++n)
        {
            expected.push_back (bySample.readClamped (delay));
            inputs.push_back (value ((int) n + 7));
            bySample.write (inputs.back());
        }

        SteadyDelayRead read;
        std::vector<float> block (c.count, 7.0f), ahead (c.count, 7.0f);

        // A block goes across the ends of the steady read's runs; only one
        // that would fill the line on the way is refused.
        const auto blockAllowed = inBlock.filled || inBlock.position + c.count <= inBlock.length();
        ASSERT_EQ (read.readBlock (inBlock, delay, c.count, block.data()), blockAllowed);

        if (blockAllowed)
            EXPECT_TRUE (test::sameBits (block, expected)) << "block";

        ASSERT_TRUE (readAhead.readAheadRun (delay, c.count, ahead.data()) || (! readAhead.filled && readAhead.position + c.count > readAhead.length()));

        if (readAhead.filled || readAhead.position + c.count <= readAhead.length())
            EXPECT_TRUE (test::sameBits (ahead, expected)) << "read ahead";

        inBlock.writeBlock (inputs.data(), c.count);
        EXPECT_TRUE (test::sameBits (stateOf (inBlock), stateOf (bySample))) << "writes";
    }
}

TEST (StampedDelayLineRun, RunReadsRefuseWhatTheyCannotReadAhead)
{
    auto line = lineFor ({ 300, 700, false, 64, 0.0 });
    SteadyDelayRead read;
    std::vector<float> values (64);

    // Delays up to the run's length would need samples written inside it.
    EXPECT_FALSE (read.readBlock (line, 64.0, 64, values.data()));
    EXPECT_FALSE (line.readAheadRun (64.0, 64, values.data()));
    EXPECT_FALSE (read.readBlock (line, 1.0, 2, values.data()));
    // As do runs as long as the line.
    EXPECT_FALSE (line.readAheadRun (298.0, 300, values.data()));
    // A plain run in the middle of a filled line goes as one block.
    auto middle = lineFor ({ 300, 800, false, 64, 0.0 });
    EXPECT_TRUE (read.readBlock (middle, 70.5, 64, values.data()));
}

TEST (StampedDelayLineRun, BlockWritesEqualWritesOneByOne)
{
    const struct
    {
        std::size_t length;
        int writtenBefore;
        std::size_t count;
    } cases[] = {
        { 10, 0, 3 }, { 10, 0, 10 }, { 10, 7, 3 }, { 10, 7, 9 }, { 10, 12, 25 }, { 4, 1, 64 }, { 300, 290, 64 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "length " << c.length << " written " << c.writtenBefore << " count " << c.count);
        auto bySample = lineFor ({ c.length, c.writtenBefore, true, 0, 0.0 });
        auto inBlock = lineFor ({ c.length, c.writtenBefore, true, 0, 0.0 });
        std::vector<float> inputs;

        for (std::size_t n = 0; n < c.count; ++n)
        {
            inputs.push_back (value ((int) n + 3));
            bySample.write (inputs.back());
        }

        inBlock.writeBlock (inputs.data(), c.count);
        EXPECT_TRUE (test::sameBits (stateOf (inBlock), stateOf (bySample)));

        for (double d = 1.0; d <= (double) c.length - 2.0; d += 0.75)
            EXPECT_EQ (std::bit_cast<std::uint32_t> (inBlock.read (d)), std::bit_cast<std::uint32_t> (bySample.read (d))) << d;

        // Values put in place where the block lies in one stretch, which
        // is exactly where it does not run past the end of the line.
        auto inPlace = lineFor ({ c.length, c.writtenBefore, true, 0, 0.0 });
        const auto fits = inPlace.position + c.count <= c.length;
        auto* target = inPlace.blockTarget (c.count);
        ASSERT_EQ (target != nullptr, fits);

        if (target != nullptr)
        {
            EXPECT_EQ (target, inPlace.samples.data() + inPlace.position);
            std::copy (inputs.begin(), inputs.end(), target);
            inPlace.wroteBlock (c.count);
            EXPECT_TRUE (test::sameBits (stateOf (inPlace), stateOf (bySample)));
        }
    }

    StampedDelayLine unprepared;
    const float x = 1.0f;
    unprepared.writeBlock (&x, 1);
    EXPECT_EQ (unprepared.position, 0u);
    EXPECT_EQ (unprepared.blockTarget (1), nullptr);
}
} // namespace zunor
