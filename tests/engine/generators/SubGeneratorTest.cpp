/*
 * Generates a low sine tone with optional harmonics into a cleared layer and checks its frequency
 * limits, its exact waveform, its progress reports and its response to cancelling. Each test goes
 * through `runSub`, which supplies constant curves and returns the layer together with the
 * completion flag. The caller owns the `ProgressProbe`, so it can set up a cancel before the run
 * and read the reports after it. Frequencies are measured by counting zero crossings, and the
 * harmonics test rebuilds the expected signal sample by sample.
 */
#include "engine/generators/SubGenerator.h"

#include "GeneratorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;

    struct SubRun
    {
        juce::AudioBuffer<float> layer;
        // False after a cancel, in which case the layer still holds the part written up to then.
        bool completed = false;
    };

    // The pitch lane has the same value at each sample, so the frequency is constant over a run.
    // The layer starts out silent, which lets the cancel test recognise samples that were never
    // written.
    SubRun runSub (int length, float subFrequency, float subHarmonics, EffectiveLayerValues values,
                   float pitchLaneValue, test::ProgressProbe& probe, int layerIndex = 0)
    {
        test::ConstantLayerCurves curves (static_cast<std::size_t> (length), pitchLaneValue);
        SubRun run { test::clearedLayer (length), false };
        run.completed = generateSubLayer (run.layer, subFrequency, subHarmonics, values, curves.lanes,
                                          probe.generation (layerIndex, rate));
        return run;
    }

    // With no rise the pitch lane has nothing to scale, so the tone stays at its base frequency
    // whatever lane value is passed. The other fields keep their defaults.
    EffectiveLayerValues flatPitch()
    {
        EffectiveLayerValues values;
        values.pitchRise = 0.0f;
        values.pitchOffset = 0.0f;
        return values;
    }

    // A sine crosses zero twice per cycle, hence the factor 2. Over the 4 s runs one crossing is
    // worth 0.125 Hz, so the 0.5 Hz tolerance used below equals four crossings. The callers switch
    // the harmonics off so that the count reflects the base tone alone.
    double measuredHz (const juce::AudioBuffer<float>& layer)
    {
        const auto n = layer.getNumSamples();
        return test::zeroCrossings (layer.getReadPointer (0), 0, n) * rate / (2.0 * n);
    }
} // namespace

TEST (SubGeneratorTest, StartsAtZeroWithTheSameToneOnBothChannels)
{
    test::ProgressProbe probe;
    const auto run = runSub (24000, 45.0f, 0.6f, EffectiveLayerValues {}, 0.7f, probe);

    ASSERT_TRUE (run.completed);
    EXPECT_EQ (run.layer.getSample (0, 0), 0.0f);
    EXPECT_EQ (run.layer.getSample (1, 0), 0.0f);
    EXPECT_TRUE (test::channelsEqual (run.layer));
    // For this mix the RMS should be near 0.31, so the floor of 0.2 only rules out a silent or
    // very weak tone.
    EXPECT_GT (test::rms (run.layer.getReadPointer (0), 0, 24000), 0.2);
}

TEST (SubGeneratorTest, BaseFrequencyIsHeldToItsRange)
{
    struct Case
    {
        float subFrequency;
        double expectedHz;
    };

    // Finite values are clamped to 20 to 120 Hz, but non-finite ones fall back to 45 Hz. Infinity
    // therefore gives 45 and not the upper limit.
    const Case cases[] { { 10.0f, 20.0 }, { 200.0f, 120.0 }, { std::numeric_limits<float>::quiet_NaN(), 45.0 },
                         { 60.0f, 60.0 }, { std::numeric_limits<float>::infinity(), 45.0 } };

    for (const auto& c : cases)
    {
        test::ProgressProbe probe;
        const auto run = runSub (static_cast<int> (rate * 4), c.subFrequency, 0.0f, flatPitch(), 0.5f, probe);
        EXPECT_NEAR (measuredHz (run.layer), c.expectedHz, 0.5) << c.subFrequency;
    }
}

// The shift in semitones is rise x lane + offset: a rise of 12 at lane 0.5 gives 6 semitones, so
// 45 Hz becomes about 63.6 Hz. With the lane at 0 the rise has no effect.
TEST (SubGeneratorTest, PitchedFrequencyIsHeldTo18To180Hz)
{
    struct Case
    {
        float rise;
        float offset;
        float lane;
        double expectedHz;
    };

    // 45 Hz raised 36 semitones would be 360 Hz; lowered 24 it would be 11.25 Hz.
    const Case cases[] { { 36.0f, 0.0f, 1.0f, 180.0 }, { 36.0f, 0.0f, 0.0f, 45.0 }, { 12.0f, 0.0f, 0.5f, 45.0 * std::sqrt (2.0) },
                         { 0.0f, -24.0f, 0.3f, 18.0 }, { 0.0f, 12.0f, 0.3f, 90.0 } };

    for (const auto& c : cases)
    {
        auto values = flatPitch();
        values.pitchRise = c.rise;
        values.pitchOffset = c.offset;
        test::ProgressProbe probe;
        const auto run = runSub (static_cast<int> (rate * 4), 45.0f, 0.0f, values, c.lane, probe);
        EXPECT_NEAR (measuredHz (run.layer), c.expectedHz, 0.5) << c.rise << " " << c.offset << " " << c.lane;
    }
}

TEST (SubGeneratorTest, HarmonicsFollowTheMixAndItsNormalisation)
{
    for (const auto harmonics : { 0.0f, 0.5f, 1.0f, 7.0f, std::numeric_limits<float>::quiet_NaN() })
    {
        // Mirrors the expected input handling: NaN becomes 0.15 and 7 is cut to 1.
        const auto h = std::isnan (harmonics) ? 0.15 : std::min (1.0, static_cast<double> (harmonics));
        test::ProgressProbe probe;
        const auto run = runSub (9600, 60.0f, harmonics, flatPitch(), 0.5f, probe);
        double phase = 0.0;

        for (int i = 0; i < 9600; ++i)
        {
            // The divisor's 0.45 is the sum of the two harmonic weights, 0.33 + 0.12, so the peak
            // cannot pass 0.55 at any mix.
            const auto expected = (std::sin (phase) + 0.33 * h * std::sin (2.0 * phase) + 0.12 * h * std::sin (3.0 * phase))
                                  * 0.55 / (1.0 + 0.45 * h);
            ASSERT_NEAR (run.layer.getSample (0, i), expected, 2.0e-6) << harmonics << " at " << i;
            // The phase advances after the sample is compared, so sample 0 is at phase zero.
            // Wrapping at 2 pi does not disturb the harmonics because they use whole multiples of
            // the phase.
            phase = std::fmod (phase + 2.0 * test::pi * 60.0 / rate, 2.0 * test::pi);
        }

        // At 60 Hz a period is 800 samples, so sample 200 lands on the crest and the full 0.55 is
        // reached.
        if (h == 0.0)
            EXPECT_NEAR (test::peak (run.layer), 0.55f, 1.0e-4f);
    }
}

TEST (SubGeneratorTest, PollsCancelEvery4096SamplesAndReportsRisingProgress)
{
    constexpr int length = 20000;

    {
        test::ProgressProbe probe;
        const auto run = runSub (length, 45.0f, 0.15f, EffectiveLayerValues {}, 0.5f, probe, 3);
        ASSERT_TRUE (run.completed);
        ASSERT_EQ (probe.values.size(), 5u); // i = 0, 4096, 8192, 12288, 16384

        // Each layer takes a 0.08 share after an initial 0.08. For layer 3 at sample 4096 this is
        // (3 + 0.2048) x 0.08 + 0.08, about 0.336.
        for (std::size_t k = 0; k < probe.values.size(); ++k)
            EXPECT_FLOAT_EQ (probe.values[k], static_cast<float> ((3.0 + 4096.0 * static_cast<double> (k) / length) * 0.08 + 0.08));
    }

    // Raised during the report at 4096, seen at the poll at 8192.
    test::ProgressProbe probe;
    probe.cancelAfterReports = 2;
    const auto run = runSub (length, 45.0f, 0.15f, EffectiveLayerValues {}, 0.5f, probe);
    EXPECT_FALSE (run.completed);
    EXPECT_EQ (probe.values.size(), 2u);
    // The block after the second report is still written in full, and everything from the next
    // poll onwards stays silent.
    EXPECT_GT (test::rms (run.layer.getReadPointer (0), 4096, 8192), 0.1);
    EXPECT_EQ (test::rms (run.layer.getReadPointer (0), 8192, length), 0.0);

    test::ProgressProbe already;
    already.cancel = true;
    EXPECT_FALSE (runSub (length, 45.0f, 0.15f, EffectiveLayerValues {}, 0.5f, already).completed);
    // The poll comes before the report, so a run cancelled in advance reports nothing.
    EXPECT_TRUE (already.values.empty());
}
} // namespace zunor
