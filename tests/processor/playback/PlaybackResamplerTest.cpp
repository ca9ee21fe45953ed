/*
 * Tests the windowed interpolation table that reads a render at fractional positions when its rate
 * differs from the device's. The table is built for a device rate and holds one set of taps per
 * fraction of a sample; read() picks a set and weights the samples around the position. Sines, a
 * single impulse and a constant make the expected results computable, which covers tap order,
 * cutoff, edges, looping and bad input. The fixture builds the table for 44100 Hz, so reads of
 * 48000 Hz material interpolate unless a test builds it again.
 */
#include "processor/playback/PlaybackResampler.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace zunor
{
namespace
{
constexpr double renderRate = 48000.0;

// Each channel is shifted by one radian from the one before, so a read from the wrong channel
// gives a different value.
juce::AudioBuffer<float> sineBuffer (int channels, int samples, double hz, float gain = 0.8f)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, gain * (float) std::sin (juce::MathConstants<double>::twoPi * hz * i / renderRate + c));

    return buffer;
}

// The same sine as in sineBuffer, but computed for any fractional position: the ideal result of an
// interpolated read.
double sineAt (double position, double hz, int channel = 0, float gain = 0.8f)
{
    return gain * std::sin (juce::MathConstants<double>::twoPi * hz * position / renderRate + channel);
}

// 128 KB: kept off the stack like the processor keeps it inside itself.
class PlaybackResamplerTest : public ::testing::Test
{
protected:
    // The tests read straight away, so the taps have to be in place before a test body runs.
    PlaybackResamplerTest() { table->build (44100.0); }

    std::unique_ptr<PlaybackResamplerTable> table = std::make_unique<PlaybackResamplerTable>();
};
} // namespace

TEST_F (PlaybackResamplerTest, EveryPhaseSumsToOneAndPeaksAtItsCentre)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        table->build (rate);

        // With a sum of one, a constant signal keeps its level whatever the fraction. Otherwise
        // the level would ripple as the position moves through the phases.
        for (int p = 0; p < PlaybackResamplerTable::phaseCount; ++p)
        {
            const auto taps = table->phaseTaps (p);
            double sum = 0.0;

            for (const auto tap : taps)
                sum += tap;

            ASSERT_NEAR (sum, 1.0, 1.0e-6) << p;
        }

        const auto centre = table->phaseTaps (0);

        for (int k = 0; k < PlaybackResamplerTable::tapCount; ++k)
            if (k != PlaybackResamplerTable::centreTap)
                EXPECT_LT (std::abs (centre[(std::size_t) k]), centre[PlaybackResamplerTable::centreTap]) << k;

        // Half a sample past the integer position the kernel is centred between taps 15 and 16.
        const auto half = table->phaseTaps (512);

        // The pairs run outwards from the middle: 15 with 16 at j = 0, and 0 with 31 at j = 15,
        // which takes in all 32 taps.
        for (int j = 0; j < 16; ++j)
            EXPECT_NEAR (half[(std::size_t) (15 - j)], half[(std::size_t) (16 + j)], 1.0e-6f) << j;
    }
}

TEST_F (PlaybackResamplerTest, CutoffFollowsTheSlowerOfDeviceAndRender)
{
    // A slower device lowers the cutoff in proportion: 0.94 * 44100 / 48000 = 0.863625. A faster
    // one leaves it at 0.94. Zero, negative, NaN and infinite rates fall back to 48000.
    const struct
    {
        double rate;
        double cutoff;
        double usedRate;
    } cases[] {
        { 44100.0, 0.863625, 44100.0 },
        { 48000.0, 0.94, 48000.0 },
        { 96000.0, 0.94, 96000.0 },
        { 0.0, 0.94, 48000.0 },
        { -44100.0, 0.94, 48000.0 },
        { std::numeric_limits<double>::quiet_NaN(), 0.94, 48000.0 },
        { std::numeric_limits<double>::infinity(), 0.94, 48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        table->build (c.rate);
        EXPECT_NEAR (table->cutoff(), c.cutoff, 1.0e-12);
        EXPECT_EQ (table->deviceRate(), c.usedRate);
        // The unnormalised centre tap is the cutoff and the phase sums to about
        // 1 before normalising, so the taps show which cutoff built them.
        EXPECT_NEAR (table->phaseTaps (0)[PlaybackResamplerTable::centreTap], c.cutoff, 0.01);
    }
}

TEST_F (PlaybackResamplerTest, IntegerPositionsOfASlowSineReproduceTheSamples)
{
    const auto source = sineBuffer (1, 4800, 220.0);

    // The kernel reaches 15 samples back and 16 ahead. Up to i = 4783 the last tap reads sample
    // 4799, the final one, so no taps are dropped here.
    for (int i = 16; i < 4784; ++i)
        ASSERT_NEAR (table->read (source, 0, (double) i, renderRate), source.getSample (0, i), 1.0e-5) << i;
}

TEST_F (PlaybackResamplerTest, FractionalPositionsOfALowSineInterpolate)
{
    const auto source = sineBuffer (2, 4800, 440.0);

    for (const double fraction : { 0.5, 0.25, 0.9 })
        for (int i = 16; i < 4784; i += 7)
            for (int c = 0; c < 2; ++c)
                ASSERT_NEAR (table->read (source, c, i + fraction, renderRate), sineAt (i + fraction, 440.0, c), 1.0e-4)
                    << i << " " << fraction << " " << c;
}

TEST_F (PlaybackResamplerTest, TapKWeightsTheSampleKMinus15AfterTheIntegerPosition)
{
    juce::AudioBuffer<float> impulse (1, 100);
    impulse.clear();
    // With a single sample of 1, a read returns the one tap that lands on it, unchanged.
    impulse.setSample (0, 40, 1.0f);

    // The tap is 40 - integer position + 15: for 30.25 that is 25, for 50.75 it is 5. The phase is
    // the fraction times 1024, rounded down, so 0.25 gives 256 and 0.999 gives 1022.
    const struct
    {
        double position;
        int phase;
        int tap;
    } cases[] {
        { 30.25, 256, 25 },
        { 50.75, 768, 5 },
        { 40.0, 0, 15 },
        { 24.0, 0, 31 },
        { 55.999, 1022, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (table->read (impulse, 0, c.position, renderRate), table->phaseTaps (c.phase)[(std::size_t) c.tap]) << c.position;
}

TEST_F (PlaybackResamplerTest, SourceAtTheDeviceRatePlaysStoredSamplesExactly)
{
    table->build (renderRate);
    const auto source = sineBuffer (2, 256, 3000.0);

    // At equal rates the fraction is cut off, not rounded: 10.7 plays sample 10 and 255.99 plays
    // sample 255. A difference of 0.005 Hz still counts as equal.
    for (const double position : { 0.0, 10.0, 10.7, 255.99 })
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (table->read (source, c, position, renderRate + 0.005), source.getSample (c, (int) position)) << position;

    // 0.01 Hz apart is a different rate and is interpolated.
    EXPECT_NE (table->read (source, 0, 10.7, renderRate + 0.01), source.getSample (0, 10));
}

TEST_F (PlaybackResamplerTest, ReadsOutsideTheBufferAreSilentAndChannelsClampToTheLast)
{
    juce::AudioBuffer<float> source (2, 64);
    source.clear();
    // Only the second channel holds anything, so a clamp to the first would read silence.
    source.setSample (1, 20, 1.0f);

    // -0.001 must not be rounded up to the first sample, and NaN or infinity must not be turned
    // into an index.
    for (const double position : { -0.001, -20.0, 64.0, 1.0e9, std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity() })
        EXPECT_EQ (table->read (source, 1, position, renderRate), 0.0f) << position;

    EXPECT_EQ (table->read (source, 5, 20.0, renderRate), table->read (source, 1, 20.0, renderRate));
    // Shows that the equality above did not just compare two zeros.
    EXPECT_GT (table->read (source, 5, 20.0, renderRate), 0.5f);
    EXPECT_EQ (table->read (juce::AudioBuffer<float> {}, 0, 0.0, renderRate), 0.0f);
    // A null pointer gives silence even though the length says 10.
    EXPECT_EQ (table->interpolate (nullptr, 10, 1.0, false), 0.0f);
}

TEST_F (PlaybackResamplerTest, TapsPastTheEdgesAreDroppedOrWrapWhenLooping)
{
    // Exactly ten periods, so a loop of it is the same sine continued.
    constexpr int length = 1200;
    constexpr double hz = 400.0;
    const auto loop = sineBuffer (1, length, hz);

    // Chosen near both ends, within the reach of the taps, so that each read has to wrap.
    for (const double position : { 0.0, 0.5, 3.25, length - 1.0, length - 0.5, length - 8.75 })
    {
        SCOPED_TRACE (position);
        EXPECT_NEAR (table->read (loop, 0, position, renderRate, true), sineAt (position, hz), 1.0e-4);
    }

    // Without wrapping only the taps inside count: at the last sample that is taps 0 to 15.
    juce::AudioBuffer<float> ones (1, length);
    // On a constant 1 a read returns the sum of the taps that were used.
    juce::FloatVectorOperations::fill (ones.getWritePointer (0), 1.0f, length);

    const auto taps = table->phaseTaps (0);
    float inside = 0.0f;
    for (int k = 0; k <= 15; ++k)
        inside += taps[(std::size_t) k];

    // At position 1199 tap 15 lands on the last sample and tap 16 on 1200, which is outside. When
    // looping, the other taps find samples at the start and the sum is one again.
    EXPECT_NEAR (table->read (ones, 0, length - 1.0, renderRate), inside, 1.0e-6f);
    EXPECT_NEAR (table->read (ones, 0, length - 1.0, renderRate, true), 1.0f, 1.0e-6f);
}

TEST_F (PlaybackResamplerTest, BuildAndReadAllocateNothing)
{
    // Made before the counter starts, because the buffer itself allocates.
    const auto source = sineBuffer (2, 512, 300.0);
    test::AllocationCounter counter;

    table->build (88200.0);
    float sum = 0.0f;

    // The step of 0.37 passes through many different fractions and reaches both edges, once with
    // dropped taps and once with wrapping.
    for (double x = 0.0; x < 512.0; x += 0.37)
        sum += table->read (source, 1, x, renderRate) + table->read (source, 0, x, renderRate, true);

    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace zunor
