/*
 * Renders material through the sampler generator and compares the result with reads worked out
 * here from the material's own level pyramids. Revision 2 plays from the fine levels and revision
 * 1 from the coarse ones; a run fills the pyramid it needs in the entry, so the tests look at the
 * levels only after running. The helpers build uneven material, neutral values and a cleared
 * layer, and the tests then vary one thing at a time: speed, loop, seed, cancel.
 */
#include "engine/generators/SamplerGenerator.h"

#include "engine/LayerUtilities.h"

#include "GeneratorTestSupport.h"

#include <gtest/gtest.h>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;

    // With no rise and no motion, playback starts at the material's first sample and moves on by a
    // constant ratio of 2^(pitchOffset / 12), which lets the tests predict each position.
    EffectiveLayerValues plainValues()
    {
        EffectiveLayerValues values;
        values.pitchRise = 0.0f;
        values.pitchOffset = 0.0f;
        values.motion = 0.0f;
        return values;
    }

    struct SamplerRun
    {
        juce::AudioBuffer<float> layer;
        bool completed = false;
    };

    // The entry is taken by reference because the run stores its levels there. The layer starts
    // cleared, so samples a cancelled run never reached still read 0.
    SamplerRun runSampler (SourceMaterialEntry& entry, int length, const EffectiveLayerValues& values,
                           test::ProgressProbe& probe, std::int32_t revision = 2, int layerIndex = 4)
    {
        test::ConstantLayerCurves curves (static_cast<std::size_t> (length), 0.5f);
        SamplerRun run { test::clearedLayer (length), false };
        run.completed = generateSamplerLayer (run.layer, entry, revision, values, curves.lanes,
                                              probe.generation (layerIndex, rate));
        return run;
    }

    // Uneven stereo material, so reads at wrong positions show.
    SourceMaterialEntry noisyEntry (std::size_t samples, std::uint32_t seed = 17u)
    {
        std::vector<float> left (samples), right (samples);

        for (std::size_t k = 0; k < samples; ++k)
        {
            // Left and right take turns drawing from one random sequence, so the channels differ
            // and swapped channels would show too.
            left[k] = nextBipolarRandom (seed) * 0.5f;
            right[k] = nextBipolarRandom (seed) * 0.5f;
        }

        return test::materialEntry (std::move (left), std::move (right));
    }
} // namespace

// Each sample is the pyramid's read at the play position, crossfaded with
// the read at the loop's start, bit for bit: at the material's own speed, on
// one octave blending into the next, and an octave and more up.
TEST (SamplerGeneratorTest, PlaysFromTheStartAndCrossfadesTheLoop)
{
    // The offsets give ratios of 1, about 1.73 and about 3.0.
    for (const auto offset : { 0.0f, 9.5f, 19.0f })
    {
        // 4800 samples: crossfade X = 1200 (a quarter), loop length 3600.
        auto entry = noisyEntry (4800);
        constexpr int length = 12000;
        auto values = plainValues();
        values.pitchOffset = offset;
        test::ProgressProbe probe;
        const auto run = runSampler (entry, length, values, probe);
        ASSERT_TRUE (run.completed);

        // Bound after the run, which is what fills these levels.
        const auto& levels = entry.fineLevels;
        const auto ratio = std::exp2 (static_cast<double> (offset) / 12.0);
        double position = 0.0;

        for (int i = 0; i < length; ++i)
        {
            auto [a, b] = levels.read (position, ratio);

            // From 3600 on, the material's last quarter fades into its first. At position 4200, f
            // is 600 / 1200 = 0.5 and the other read sits at 600.
            if (position >= 3600.0)
            {
                const auto f = static_cast<float> ((position - 3600.0) / 1200.0);
                const auto [wrappedA, wrappedB] = levels.read (position - 3600.0, ratio);
                a += (wrappedA - a) * f;
                b += (wrappedB - b) * f;
            }

            ASSERT_EQ (run.layer.getSample (0, i), a) << offset << " " << i;
            ASSERT_EQ (run.layer.getSample (1, i), b) << offset << " " << i;

            // Added up step by step, since i * ratio would round differently and the comparison is
            // exact.
            position += ratio;

            // The fade ends on the read at 1200, so the next pass goes on from there: 4800 becomes
            // 1200 and 4801.5 becomes 1201.5. Going back to 0 would play the faded-in quarter
            // twice.
            if (position >= 4800.0)
                position = std::fmod (position - 4800.0, 3600.0) + 1200.0;
        }

        // After the first pass the play position goes on from the crossfade's end.
        if (offset == 0.0f)
            EXPECT_EQ (run.layer.getSample (0, 4800), levels.read (1200.0, 1.0).first);
    }
}

// A quarter of this material would be 12000 samples, so the 35 ms limit applies: 0.035 * 48000 =
// 1680. In the 4800 sample material above, the quarter is the shorter of the two.
TEST (SamplerGeneratorTest, CrossfadeIs35msForLongMaterial)
{
    // One second: X = 1680, loop length 46320; position 46320 + 840 is half way.
    auto entry = noisyEntry (48000);
    test::ProgressProbe probe;
    const auto run = runSampler (entry, 48000, plainValues(), probe);
    const auto& levels = entry.fineLevels;

    // The last position before the fade is still a plain read.
    EXPECT_EQ (run.layer.getSample (0, 46319), levels.read (46319.0, 1.0).first);
    const auto here = levels.read (47160.0, 1.0).first;
    const auto wrapped = levels.read (840.0, 1.0).first;
    EXPECT_FLOAT_EQ (run.layer.getSample (0, 47160), here + (wrapped - here) * 0.5f);
}

TEST (SamplerGeneratorTest, CoarseLevelsReadTheHalfRateLevelAtRatioOne)
{
    auto entry = noisyEntry (4800);
    test::ProgressProbe probe;
    // 3000 samples at ratio 1 end before the loop's crossfade at 3600, so plain reads are enough
    // to compare with.
    const auto run = runSampler (entry, 3000, plainValues(), probe, 1);
    ASSERT_TRUE (run.completed);
    ASSERT_GT (entry.coarseLevels.levels.size(), 1u);
    EXPECT_TRUE (entry.fineLevels.empty());

    const auto& half = entry.coarseLevels.levels[1];

    // Level 1 holds half the rate, so output sample 3 reads it at 1.5.
    for (int i = 0; i < 3000; ++i)
        ASSERT_NEAR (run.layer.getSample (1, i), readMirrored (half[1], i / 2.0), 1.0e-6f) << i;

    // Two octaves down no blend reaches level 1: level 0 plays alone.
    auto down = plainValues();
    // -24 semitones is a ratio of 2^-2 = 0.25, so output sample 3 reads level 0 at 0.75.
    down.pitchOffset = -24.0f;
    test::ProgressProbe downProbe;
    const auto slow = runSampler (entry, 3000, down, downProbe, 1);

    for (int i = 0; i < 3000; ++i)
        ASSERT_NEAR (slow.layer.getSample (0, i), readMirrored (entry.coarseLevels.levels[0][0], i * 0.25), 1.0e-6f) << i;
}

TEST (SamplerGeneratorTest, SingleSampleMaterialPlaysThatSampleThroughout)
{
    for (const auto revision : { 1, 2 })
    {
        auto entry = test::materialEntry ({ 0.25f }, { -0.5f });
        auto values = plainValues();
        // Rise and full motion move the speed and the start point, yet with one sample in the
        // material every read must still land on it.
        values.pitchRise = 24.0f;
        values.motion = 1.0f;
        test::ProgressProbe probe;
        const auto run = runSampler (entry, 10000, values, probe, revision);

        for (int i = 0; i < 10000; ++i)
        {
            ASSERT_NEAR (run.layer.getSample (0, i), 0.25f, 1.0e-6f) << revision << " at " << i;
            ASSERT_NEAR (run.layer.getSample (1, i), -0.5f, 1.0e-6f) << revision << " at " << i;
        }
    }
}

TEST (SamplerGeneratorTest, PitchOffsetChangesThePlaybackSpeed)
{
    for (const auto revision : { 1, 2 })
    {
        for (const auto offset : { 0.0f, 12.0f, -7.0f })
        {
            // A period is 48000 / 400 = 120 samples. With the 1680 sample crossfade the loop is
            // 22320 samples, exactly 186 periods, so the fade joins waves in phase and adds no
            // stray crossings.
            auto entry = test::monoEntry (test::sine (400.0, rate, 24000));
            auto values = plainValues();
            values.pitchOffset = offset;
            test::ProgressProbe probe;
            const auto run = runSampler (entry, 96000, values, probe, revision);
            const auto crossings = test::zeroCrossings (run.layer.getReadPointer (0), 0, 96000);
            // A sine crosses zero twice a period, hence the 2. The offsets should give 400, 800
            // and about 267 Hz, each within 8 Hz.
            EXPECT_NEAR (crossings * rate / (2.0 * 96000), 400.0 * std::exp2 (offset / 12.0), 400.0 * 0.02)
                << revision << " " << offset;
        }
    }
}

TEST (SamplerGeneratorTest, StartPointDependsOnTheSeedOnlyThroughMotion)
{
    auto entry = noisyEntry (48000);
    auto values = plainValues();
    values.motion = 1.0f;
    values.seed = 11u;

    test::ProgressProbe p1, p2, p3, p4, p5;
    const auto first = runSampler (entry, 20000, values, p1);
    const auto second = runSampler (entry, 20000, values, p2);
    values.seed = 12u;
    const auto other = runSampler (entry, 20000, values, p3);
    EXPECT_TRUE (test::bitIdentical (first.layer, second.layer));
    EXPECT_FALSE (test::bitIdentical (first.layer, other.layer));

    // Without motion the seed must not matter: this run still has seed 12, the next one 11, and
    // both must match bit for bit.
    values.motion = 0.0f;
    const auto still = runSampler (entry, 20000, values, p4);
    values.seed = 11u;
    const auto stillAgain = runSampler (entry, 20000, values, p5);
    EXPECT_TRUE (test::bitIdentical (still.layer, stillAgain.layer));
}

TEST (SamplerGeneratorTest, PollsCancelEvery4096SamplesAndReportsRisingProgress)
{
    auto entry = test::monoEntry (test::sine (300.0, rate, 30000, 0.2, 0.3)); // never 0
    constexpr int length = 20000;

    test::ProgressProbe probe;
    ASSERT_TRUE (runSampler (entry, length, plainValues(), probe).completed);
    // Blocks start at 0, 4096, 8192, 12288 and 16384, and each start reports once. The last report
    // is (4 + 16384 / 20000) * 0.08 + 0.08, about 0.466, short of the slot's end at 0.48.
    ASSERT_EQ (probe.values.size(), 5u);
    EXPECT_TRUE (probe.neverDecreases());

    for (std::size_t k = 0; k < probe.values.size(); ++k)
        EXPECT_FLOAT_EQ (probe.values[k], static_cast<float> ((4.0 + 4096.0 * static_cast<double> (k) / length) * 0.08 + 0.08));

    test::ProgressProbe stopped;
    // Cancel is set at the second report, so that block is still rendered and the poll at 8192
    // stops the run. Sample 8191 therefore has sound and everything from 8192 on stays cleared.
    stopped.cancelAfterReports = 2;
    const auto run = runSampler (entry, length, plainValues(), stopped);
    EXPECT_FALSE (run.completed);
    EXPECT_EQ (stopped.values.size(), 2u);
    EXPECT_NE (run.layer.getSample (0, 8191), 0.0f);
    EXPECT_EQ (test::rms (run.layer.getReadPointer (0), 8192, length), 0.0);

    auto fresh = test::monoEntry (test::sine (300.0, rate, 30000));
    test::ProgressProbe already;
    // The poll comes before the report, so a cancel set beforehand leaves no progress values at
    // all.
    already.cancel = true;
    EXPECT_FALSE (runSampler (fresh, length, plainValues(), already).completed);
    EXPECT_TRUE (already.values.empty());
}
} // namespace zunor
