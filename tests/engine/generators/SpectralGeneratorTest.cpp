/*
 * Renders layers through the spectral generator from synthetic tones and checks FFT size,
 * allocation, pitch, level, stereo width, repeatability, rate limits, progress and cancelling.
 * Most tests of the audio go through runSpectral, which pairs constant curves with a cleared layer
 * and hands over a probe that records progress and can request a stop. The size and allocation
 * tests use SpectralGenerator directly, where prepare has to come before generate with the same
 * texture, rate and length.
 */
#include "engine/generators/SpectralGenerator.h"

#include "GeneratorTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;

    // Pitch and width are zeroed so that each test switches on only what it examines. At 48 kHz a
    // texture of 0.5 gives order 12, a frame of 4096 samples, and later tests rely on that size.
    EffectiveLayerValues plainValues()
    {
        EffectiveLayerValues values;
        values.pitchRise = 0.0f;
        values.pitchOffset = 0.0f;
        values.widthAmount = 0.0f;
        values.texture = 0.5f;
        return values;
    }

    // When completed is false the run was cancelled and the layer may be only partly filled.
    struct SpectralRun
    {
        juce::AudioBuffer<float> layer;
        bool completed = false;
    };

    SpectralRun runSpectral (const SourceMaterialEntry& entry, int length, const EffectiveLayerValues& values,
                             test::ProgressProbe& probe, double sampleRate = rate, float widthLaneValue = 1.0f)
    {
        // The curves are built with as many points as the layer has samples. A width lane value of
        // 1 leaves the width as set, and lower values let a test close it.
        test::ConstantLayerCurves curves (static_cast<std::size_t> (length), 0.5f, 1.0f, widthLaneValue);
        SpectralRun run { test::clearedLayer (length), false };
        // The 2 given to the probe returns in the reported progress, which runs over (2 +
        // fraction) * 0.08 + 0.08. The last test depends on it.
        run.completed = generateSpectralLayer (run.layer, entry.channels, values, curves.mainTable, curves.lanes,
                                               probe.generation (2, sampleRate));
        return run;
    }
} // namespace

TEST (SpectralGeneratorTest, FftSizeFollowsTextureAndRate)
{
    struct Case
    {
        float texture;
        double sampleRate;
        int order;
    };

    // The texture gives order 11, 12 or 13 at 48 kHz, with steps at 0.28 and 0.72. The rate then
    // adds log2(rate / 48000), rounded: 0.9 at 192 kHz gives 13 + 2 = 15, and 0.5 at 32 kHz gives
    // 12 - 0.58, so 11. The order does not fall below 9, which is why 0.1 at 8 kHz gives 9 and not
    // 8.
    const Case cases[] {
        { 0.27f, 48000.0, 11 },  { 0.28f, 48000.0, 12 },  { 0.71f, 48000.0, 12 },  { 0.72f, 48000.0, 13 },
        { 0.5f, 96000.0, 13 },   { 0.9f, 192000.0, 15 },  { 0.1f, 192000.0, 13 },  { 0.1f, 8000.0, 9 },
        { 0.9f, 8000.0, 10 },    { 0.5f, 11025.0, 10 },   { 0.1f, 16000.0, 9 },    { 0.5f, 22050.0, 11 },
        { 0.5f, 32000.0, 11 },   { 0.5f, 44100.0, 12 },   { 0.9f, 88200.0, 14 },   { 0.5f, 176400.0, 14 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (spectralFftOrder (c.texture, c.sampleRate), c.order) << c.texture << " at " << c.sampleRate;

        // The prepared generator must agree with the free function, since both describe the same
        // frame: order 12 means 1 << 12 = 4096 samples.
        SpectralGenerator generator;
        generator.prepare (c.texture, c.sampleRate, 100);
        EXPECT_EQ (generator.fftOrder(), c.order);
        EXPECT_EQ (generator.fftSize(), 1 << c.order);
    }
}

TEST (SpectralGeneratorTest, FramesReuseWhatPrepareMade)
{
    const auto entry = test::monoEntry (test::sine (900.0, rate, 20000));
    test::ConstantLayerCurves curves (30000, 0.5f);
    auto layer = test::clearedLayer (30000);
    const auto values = plainValues();
    const LayerGeneration generation { 0, rate, nullptr, nullptr };

    SpectralGenerator generator;
    generator.prepare (values.texture, rate, 30000);

    // Counting starts only after the material, curves, layer and generator have been set up, so
    // what it sees is generate itself. Working memory added there and not in prepare would make
    // this fail.
    test::AllocationCounter counter;
    EXPECT_TRUE (generator.generate (layer, entry.channels, values, curves.mainTable, curves.lanes, generation));
    EXPECT_EQ (counter.allocations(), 0u);
}

TEST (SpectralGeneratorTest, KeepsTheMaterialsToneAndShiftsItWithThePitch)
{
    const auto entry = test::monoEntry (test::sine (1000.0, rate, 48000));
    constexpr int length = 48000;

    struct Case
    {
        float offset;
        double expectedHz;
    };

    // The shifted magnitudes are scaled by 1/sqrt(ratio), which keeps the
    // energy of a stretched or squeezed partial about where it was.
    double unshiftedRms = 0.0;

    // The offset is in semitones, so the frequency scales by 2^(offset / 12): 12 gives 2000 Hz and
    // -12 gives 500 Hz. The unshifted case must stay first, because it sets the level the others
    // are divided by.
    for (const auto& c : { Case { 0.0f, 1000.0 }, Case { 12.0f, 2000.0 }, Case { 24.0f, 4000.0 }, Case { -12.0f, 500.0 } })
    {
        auto values = plainValues();
        values.pitchOffset = c.offset;
        test::ProgressProbe probe;
        const auto run = runSpectral (entry, length, values, probe);
        ASSERT_TRUE (run.completed);
        ASSERT_TRUE (test::allFinite (run.layer));

        const auto* x = run.layer.getReadPointer (0);
        // Measuring starts 4096 samples in, one whole frame at this texture, to keep clear of the
        // start of the layer.
        const auto wanted = test::powerAt (x, 4096, length - 4096, c.expectedHz, rate);
        // A shifted run must have left 1000 Hz. Unshifted, that is the wanted tone itself, so 1500
        // Hz, where nothing should sound, is used for comparison instead.
        const auto original = test::powerAt (x, 4096, length - 4096, c.offset == 0.0f ? 1500.0 : 1000.0, rate);
        EXPECT_GT (wanted, 100.0 * original) << c.offset;
        const auto level = test::rms (x, 4096, length - 4096);
        EXPECT_LT (test::peak (run.layer), 2.0f) << c.offset;

        if (c.offset == 0.0f)
            unshiftedRms = level;

        EXPECT_GT (level, 0.05) << c.offset;
        EXPECT_NEAR (level / unshiftedRms, 1.0, 0.35) << c.offset;
    }
}

TEST (SpectralGeneratorTest, WidthSpreadsTheChannelsPhases)
{
    const auto entry = test::monoEntry (test::sine (700.0, rate, 24000));

    test::ProgressProbe narrowProbe;
    const auto narrow = runSpectral (entry, 24000, plainValues(), narrowProbe);
    // With a mono entry and no width both channels must get the same phases, so they are compared
    // for equality and not for similarity.
    EXPECT_TRUE (test::channelsEqual (narrow.layer));

    auto wide = plainValues();
    wide.widthAmount = 1.0f;
    test::ProgressProbe wideProbe;
    const auto spread = runSpectral (entry, 24000, wide, wideProbe);
    EXPECT_FALSE (test::channelsEqual (spread.layer));

    // Fully modulated width follows the lane: a lane at 0 closes it again.
    wide.widthModulation = 1.0f;
    test::ProgressProbe closedProbe;
    const auto closed = runSpectral (entry, 24000, wide, closedProbe, rate, 0.0f);
    EXPECT_TRUE (test::channelsEqual (closed.layer));
}

TEST (SpectralGeneratorTest, SameSeedGivesTheSameAudio)
{
    // Different channels, a pitch rise and some width bring more of the generator into play, so
    // that a hidden dependence on earlier runs has a chance to show.
    const auto entry = test::materialEntry (test::sine (300.0, rate, 30000), test::sine (450.0, rate, 30000, 0.3));
    auto values = plainValues();
    values.widthAmount = 0.8f;
    values.pitchRise = 7.0f;
    values.seed = 99u;

    test::ProgressProbe p1, p2, p3;
    const auto first = runSpectral (entry, 40000, values, p1);
    const auto second = runSpectral (entry, 40000, values, p2);
    // Only the seed changes here. If the output stayed the same, the seed would not be reaching
    // the generated audio.
    values.seed = 100u;
    const auto other = runSpectral (entry, 40000, values, p3);

    EXPECT_TRUE (test::bitIdentical (first.layer, second.layer));
    EXPECT_FALSE (test::bitIdentical (first.layer, other.layer));
}

TEST (SpectralGeneratorTest, WorksAtTheRateLimitsAndOnASingleSample)
{
    // With texture 0.9 these rates give orders 10 and 15, frames of 1024 and 32768 samples. The
    // layer lasts half a second in both cases, 4000 and 96000 samples.
    for (const auto sampleRate : { 8000.0, 192000.0 })
    {
        const auto entry = test::monoEntry (test::sine (440.0, sampleRate, static_cast<std::size_t> (sampleRate / 2)));
        auto values = plainValues();
        values.texture = 0.9f;
        test::ProgressProbe probe;
        const auto run = runSpectral (entry, static_cast<int> (sampleRate / 2), values, probe, sampleRate);
        EXPECT_TRUE (run.completed);
        EXPECT_TRUE (test::allFinite (run.layer));
        EXPECT_GT (test::powerAt (run.layer.getReadPointer (0), 0, run.layer.getNumSamples(), 440.0, sampleRate),
                   100.0 * test::powerAt (run.layer.getReadPointer (0), 0, run.layer.getNumSamples(), 880.0, sampleRate));
    }

    test::ProgressProbe probe;
    // A single sample has no neighbour to interpolate towards, so only completion and finite
    // output are required.
    const auto single = runSpectral (test::monoEntry ({ 0.4f }), 5000, plainValues(), probe);
    EXPECT_TRUE (single.completed);
    EXPECT_TRUE (test::allFinite (single.layer));
}

TEST (SpectralGeneratorTest, PollsCancelBeforeEachFrameAndReportsRisingProgress)
{
    const auto entry = test::monoEntry (test::sine (500.0, rate, 20000));
    constexpr int length = 20000;

    test::ProgressProbe probe;
    // The expected count is a division rounded up: (20000 + 2048 + 1023) / 1024 is 22 in integers,
    // one report for each frame.
    ASSERT_TRUE (runSpectral (entry, length, plainValues(), probe).completed);
    // N = 4096, hop 1024: frames start at -2048, -1024, ... while below the length.
    EXPECT_EQ (probe.values.size(), static_cast<std::size_t> ((length + 2048 + 1023) / 1024));
    EXPECT_TRUE (probe.neverDecreases());
    // The first report carries fraction 0, giving 0.24, and the last fraction 1, giving 0.32.
    EXPECT_FLOAT_EQ (probe.values.front(), static_cast<float> ((2.0 + 0.0) * 0.08 + 0.08));
    EXPECT_FLOAT_EQ (probe.values.back(), static_cast<float> ((2.0 + 1.0) * 0.08 + 0.08));

    test::ProgressProbe stopped;
    stopped.cancelAfterReports = 3;
    EXPECT_FALSE (runSpectral (entry, length, plainValues(), stopped).completed);
    // Exactly three reports show that the flag is looked at before the fourth frame starts.
    EXPECT_EQ (stopped.values.size(), 3u);

    test::ProgressProbe already;
    already.cancel = true;
    const auto untouched = runSpectral (entry, length, plainValues(), already);
    EXPECT_FALSE (untouched.completed);
    EXPECT_TRUE (already.values.empty());
    // With the flag set beforehand no frame is written, so the layer keeps the zeros it was
    // cleared to.
    EXPECT_EQ (test::peak (untouched.layer), 0.0f);
}
} // namespace zunor
