/*
 * Runs the granular generator on simple materials and checks pitch, stereo, grain envelope,
 * repeatability and cancelling from the audio it writes. Each test adjusts plainValues, makes a
 * material entry and calls runGranular, which supplies constant lanes and a cleared layer. Sines
 * make the pitch measurable by counting zero crossings, while constant materials expose the grain
 * windows and the normalisation. The generator stores levels in the entry it is given, so reusing
 * an entry between runs also tests those stored levels.
 */
#include "engine/generators/GranularGenerator.h"

#include "GeneratorTestSupport.h"

#include <gtest/gtest.h>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;

    // Switches off pitch movement, motion and width, so a test sees only the effects it turns on
    // again. Density, grain size and seed keep their defaults.
    EffectiveLayerValues plainValues()
    {
        EffectiveLayerValues values;
        values.pitchRise = 0.0f;
        values.pitchOffset = 0.0f;
        values.motion = 0.0f;
        values.widthAmount = 0.0f;
        return values;
    }

    struct GranularRun
    {
        juce::AudioBuffer<float> layer;
        bool completed = false;
    };

    // The entry is passed by reference and not const because the generator fills in its levels,
    // which the caller may inspect afterwards. The pitch lane stays at 0.5 and the width lane at
    // 1, so width depends on widthAmount alone.
    GranularRun runGranular (SourceMaterialEntry& entry, int length, const EffectiveLayerValues& values,
                             test::ProgressProbe& probe, std::int32_t revision = 2, float densityLane = 1.0f,
                             double sampleRate = rate)
    {
        test::ConstantLayerCurves curves (static_cast<std::size_t> (length), 0.5f, densityLane, 1.0f);
        GranularRun run { test::clearedLayer (length), false };
        run.completed = generateGranularLayer (run.layer, entry, revision, values, curves.lanes,
                                               probe.generation (1, sampleRate));
        return run;
    }

    double measuredHz (const juce::AudioBuffer<float>& layer, int from, int to)
    {
        // Two crossings make a cycle: 1584 of them over 86400 samples give 440 Hz. The conversion
        // uses the file's 48 kHz rate, so it doesn't suit runs made at another sampleRate.
        return test::zeroCrossings (layer.getReadPointer (0), from, to) * rate / (2.0 * (to - from));
    }
} // namespace

TEST (GranularGeneratorTest, GrainsCarryTheMaterialsPitchShiftedByTheOffset)
{
    constexpr int length = 96000;

    for (const auto revision : { 1, 2 })
    {
        for (const auto offset : { 0.0f, 12.0f, -12.0f })
        {
            auto entry = test::monoEntry (test::sine (440.0, rate, 96000));
            auto values = plainValues();
            values.pitchOffset = offset;
            test::ProgressProbe probe;
            const auto run = runGranular (entry, length, values, probe, revision);

            ASSERT_TRUE (run.completed);
            EXPECT_TRUE (test::allFinite (run.layer));
            // A tenth of a second is left out at each end. The tolerance is a fixed 13.2 Hz, which
            // is 1.5 percent of the octave above and 6 percent of the octave below.
            EXPECT_NEAR (measuredHz (run.layer, 4800, length - 4800), 440.0 * std::exp2 (offset / 12.0), 440.0 * 0.03)
                << "revision " << revision << " offset " << offset;
            // The revision decides which set of levels is built: fine from revision 2 on, coarse
            // before that. The other set must stay empty.
            EXPECT_FALSE ((revision >= 2 ? entry.fineLevels : entry.coarseLevels).empty());
            EXPECT_TRUE ((revision >= 2 ? entry.coarseLevels : entry.fineLevels).empty());
        }
    }
}

TEST (GranularGeneratorTest, ZeroWidthGivesBothChannelsTheSameGains)
{
    auto entry = test::monoEntry (test::sine (330.0, rate, 30000));
    auto values = plainValues();
    // Motion is turned on so that equal channels come from the width being zero, not from grains
    // that are all alike.
    values.motion = 0.7f;
    test::ProgressProbe probe;
    EXPECT_TRUE (test::channelsEqual (runGranular (entry, 30000, values, probe).layer));

    values.widthAmount = 1.0f;
    test::ProgressProbe wideProbe;
    const auto wide = runGranular (entry, 30000, values, wideProbe);
    EXPECT_FALSE (test::channelsEqual (wide.layer));
}

TEST (GranularGeneratorTest, SparseGrainsKeepTheirWindowAndDenseOnesAreNormalised)
{
    // A constant material reads back as the constant, so the output shows the
    // grain envelope and the normalisation directly.
    const std::vector<float> constant (20000, 0.5f);

    auto sparse = plainValues();
    sparse.density = 0.0f;
    // At 48 kHz 8 ms is 384 samples, so some nine grains in this one second cover roughly 3500 of
    // its 48000 samples.
    sparse.grainSizeMs = 8.0f;
    auto entry = test::monoEntry (constant);
    test::ProgressProbe probe;
    const auto run = runGranular (entry, 48000, sparse, probe, 2, 0.0f);

    const auto* x = run.layer.getReadPointer (0);
    auto silent = 0;

    for (int i = 0; i < 48000; ++i)
        silent += x[i] == 0.0f ? 1 : 0;

    // A lone grain may reach the material's 0.5 but must not be boosted beyond it, and the next
    // check makes sure the window does come that close to its top.
    EXPECT_LE (test::peak (run.layer), 0.5f + 1.0e-4f);
    EXPECT_GT (test::peak (run.layer), 0.49f);
    EXPECT_GT (silent, 48000 / 2); // grains of 8 ms about 1/9 s apart
    // The first grain is centred half a grain before the start.
    EXPECT_GT (x[0], 0.45f);

    auto dense = plainValues();
    dense.density = 1.0f;
    dense.grainSizeMs = 400.0f;
    auto denseEntry = test::monoEntry (constant);
    test::ProgressProbe denseProbe;
    const auto overlapped = runGranular (denseEntry, 48000, dense, denseProbe, 2, 1.0f);
    const auto* y = overlapped.layer.getReadPointer (0);

    // Where many grains overlap: 0.5 x sum(h) / sqrt(sum(h^2)), well above 0.5.
    EXPECT_GT (test::rms (y, 24000, 40000), 1.5);
    // For N overlapping grains sum(h) / sqrt(sum(h^2)) can't exceed sqrt(N), so the limit of about
    // 3.87 leaves room for 60 grains at once.
    EXPECT_LT (test::peak (overlapped.layer), 0.5f * std::sqrt (60.0f));
}

TEST (GranularGeneratorTest, EightMsGrainsAt8kHzAreAtLeast51Samples)
{
    // Isolated grains at density 0: measure each burst's length.
    auto values = plainValues();
    // With the density lane at 0 as well, the gaps are far longer than the grains, so each run of
    // non-zero samples is one grain.
    values.density = 0.0f;
    values.grainSizeMs = 8.0f;
    auto entry = test::monoEntry (std::vector<float> (8000, 0.5f));
    test::ProgressProbe probe;
    const auto run = runGranular (entry, 80000, values, probe, 2, 0.0f, 8000.0);
    const auto* x = run.layer.getReadPointer (0);

    // shortest starts far above any possible burst so that the first one replaces it.
    int bursts = 0, shortest = 1 << 30, longest = 0, runLength = 0;

    // Starting at 1000 skips the first grain, which the start of the layer cuts in half. A burst
    // counts only once a zero follows it, so one cut off by the end is left out too.
    for (int i = 1000; i < 80000; ++i)
    {
        if (x[i] != 0.0f)
            ++runLength;
        else if (runLength > 0)
        {
            ++bursts;
            shortest = std::min (shortest, runLength);
            longest = std::max (longest, runLength);
            runLength = 0;
        }
    }

    // A burst is the grain less its two zero end samples.
    EXPECT_GT (bursts, 50);
    // The nominal length is 8000 x 0.008 = 64 samples. The limits 51 and 76 are that length less
    // or more a fifth, rounded down.
    EXPECT_GE (shortest + 2, 51);
    EXPECT_LE (longest + 2, 76);
}

TEST (GranularGeneratorTest, SameSeedGivesTheSameAudio)
{
    auto entry = test::materialEntry (test::sine (200.0, rate, 40000), test::sine (310.0, rate, 40000, 0.3));
    auto values = plainValues();
    values.motion = 0.8f;
    values.widthAmount = 0.9f;
    values.pitchRise = 12.0f;
    values.seed = 5u;

    test::ProgressProbe p1, p2, p3;
    const auto first = runGranular (entry, 50000, values, p1);
    // The entry already holds the levels made by the first run, so this also shows that reusing
    // them doesn't change the audio.
    const auto second = runGranular (entry, 50000, values, p2);
    values.seed = 6u;
    const auto other = runGranular (entry, 50000, values, p3);

    EXPECT_TRUE (test::bitIdentical (first.layer, second.layer));
    EXPECT_FALSE (test::bitIdentical (first.layer, other.layer));
}

TEST (GranularGeneratorTest, PollsCancelBeforeEachGrainAndReportsRisingProgress)
{
    auto entry = test::monoEntry (test::sine (500.0, rate, 20000));

    test::ProgressProbe probe;
    ASSERT_TRUE (runGranular (entry, 48000, plainValues(), probe).completed);
    EXPECT_TRUE (probe.neverDecreases());
    // One report per grain: density 0.55 with its lane at 1 starts 62 grains a second.
    EXPECT_NEAR (static_cast<double> (probe.values.size()), 62.0, 8.0);
    // The values never fall, as checked above, so testing the first and the last bounds all of
    // them.
    EXPECT_GE (probe.values.front(), 0.16f);
    EXPECT_LE (probe.values.back(), 0.24f);

    test::ProgressProbe stopped;
    stopped.cancelAfterReports = 4;
    // The flag goes up during the fourth report, and the poll before the fifth grain sees it, so
    // no fifth report arrives.
    EXPECT_FALSE (runGranular (entry, 48000, plainValues(), stopped).completed);
    EXPECT_EQ (stopped.values.size(), 4u);

    // Set before the call: seen right after the source levels are made.
    auto fresh = test::monoEntry (test::sine (500.0, rate, 20000));
    test::ProgressProbe already;
    already.cancel = true;
    const auto untouched = runGranular (fresh, 48000, plainValues(), already);
    EXPECT_FALSE (untouched.completed);
    EXPECT_TRUE (already.values.empty());
    // A layer that is still silent shows that the poll comes before the first grain is written,
    // not just before its report.
    EXPECT_EQ (test::peak (untouched.layer), 0.0f);
}
} // namespace zunor
