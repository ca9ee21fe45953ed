/*
 * Tests the air noise at two levels: the generator that yields one stereo sample per call, and the
 * layer renderer that fills a whole buffer. Generator tests drive it directly and cover its
 * constants, seeding, type changes, bad input and allocation. Layer tests go through a fixture
 * that builds fresh lanes and a fresh buffer for each run, so two runs differ only in the settings
 * changed between them. Where exact equality is not expected, small measures of level and spectrum
 * compare the outputs.
 */
#include "engine/generators/AirGenerator.h"
#include "engine/LayerUtilities.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Holds a copy of both channels, so a run can be compared with later ones after its buffer is
// gone.
struct AirRun
{
    std::vector<float> left;
    std::vector<float> right;
    bool completed = false;
};

// A layer whose lanes all read a rising main curve.
struct AirLayerFixture
{
    // The table has one entry per sample and climbs from 0 to 1 inclusive: a length of 5 gives 0,
    // 0.25, 0.5, 0.75, 1. A length of 1 would divide zero by zero, so use at least 2.
    explicit AirLayerFixture (int length)
        : mainTable (static_cast<std::size_t> (length))
    {
        for (std::size_t i = 0; i < mainTable.size(); ++i)
            mainTable[i] = static_cast<float> (i) / static_cast<float> (mainTable.size() - 1);
    }

    // Renders the layer with the fixture's present settings. Tests change layer, values or
    // sampleRate between calls, and lanes are prepared again each time so that those changes take
    // effect.
    AirRun run (double rms, const std::function<void (float)>& progress = {}, const std::atomic<bool>* cancel = nullptr,
                int layerIndex = 0)
    {
        zunor::LayerLanes lanes;
        zunor::prepareLayerLanes (lanes, layer, mainTable);
        zunor::SourceMaterialEntry material;
        material.rms = rms;

        juce::AudioBuffer<float> buffer (2, static_cast<int> (mainTable.size()));
        // No rendered sample comes near 9, since the level test caps peaks at 1.2. A remaining 9
        // therefore marks a sample the renderer never wrote, which the cancel test relies on, and
        // a renderer that added to the buffer instead of overwriting it would exceed the peak
        // limits.
        juce::FloatVectorOperations::fill (buffer.getWritePointer (0), 9.0f, buffer.getNumSamples());
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), 9.0f, buffer.getNumSamples());

        AirRun result;
        result.completed = zunor::generateAirLayer (buffer, layer, material, lanes, values, sampleRate, layerIndex, cancel, progress);
        result.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
        result.right.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + buffer.getNumSamples());
        return result;
    }

    zunor::CurveTable mainTable;
    zunor::LayerSettings layer;
    zunor::AirLayerValues values;
    double sampleRate = 48000.0;
};

// Sums in double so that long buffers do not lose small terms. An empty vector would give NaN.
double rms (const std::vector<float>& x)
{
    double sum = 0.0;

    for (auto v : x)
        sum += static_cast<double> (v) * v;

    return std::sqrt (sum / static_cast<double> (x.size()));
}

double peak (const std::vector<float>& x)
{
    double m = 0.0;

    for (auto v : x)
        m = std::max (m, std::abs (static_cast<double> (v)));

    return m;
}

// Mean square of the first difference over the mean square: rises with the
// share of high frequencies.
double brightness (const std::vector<float>& x)
{
    // A constant signal gives 0 and one alternating between 1 and -1 gives 4. Silence would divide
    // zero by zero, so callers pass audible output only.
    double difference = 0.0;
    double energy = 0.0;

    for (std::size_t i = 1; i < x.size(); ++i)
    {
        const auto d = static_cast<double> (x[i]) - x[i - 1];
        difference += d * d;
        energy += static_cast<double> (x[i]) * x[i];
    }

    return difference / energy;
}

// Share of the energy below about 300 Hz at 48 kHz: falls as a high-pass rises.
double lowShare (const std::vector<float>& x)
{
    // One-pole low-pass coefficient, about 0.0385. It assumes 48 kHz, so runs at another rate must
    // not be compared through this measure.
    const auto a = 1.0 - std::exp (-2.0 * 3.14159265358979 * 300.0 / 48000.0);
    double low = 0.0;
    double lowEnergy = 0.0;
    double energy = 0.0;

    for (auto v : x)
    {
        low += (v - low) * a;
        lowEnergy += low * low;
        energy += static_cast<double> (v) * v;
    }

    return lowEnergy / energy;
}

// Continues from the generator's present state, so successive calls form one stream. Call reset
// first when a test needs a known start.
std::vector<std::pair<float, float>> runGenerator (zunor::AirGenerator& generator, int type, int samples, float spread = 0.5f)
{
    std::vector<std::pair<float, float>> out;

    for (int i = 0; i < samples; ++i)
        out.push_back (generator.next (type, 1.0, spread, 0.3f));

    return out;
}
} // namespace

TEST (AirGenerator, ConstructionAndPreparationValues)
{
    const zunor::AirGenerator constructed;
    EXPECT_EQ (constructed.getSampleRate(), 48000.0);
    EXPECT_EQ (constructed.getPoleRadius(), 0.985f);
    EXPECT_EQ (constructed.getLevelCompensation(), 1.0f);
    EXPECT_EQ (constructed.getCrossfadeStep(), 1.0f / 480.0f);

    const zunor::AirBand band;
    EXPECT_EQ (band.type, 0);
    EXPECT_EQ (band.radius, 0.985f);
    EXPECT_EQ (band.oscillator1, (std::pair { 1.0, 0.0 }));
    EXPECT_EQ (band.rotation2, (std::pair { 1.0, 0.0 }));
    EXPECT_EQ (band.lastRate, -1.0);
    EXPECT_EQ (band.updates, 0u);
    EXPECT_EQ (band.countdown, 0);

    struct Case
    {
        double rate;
        double expectedRate;
        float compensation;
        float radius;
    };

    // The expected values follow from the rate: compensation is the square root of rate / 48000,
    // and the radius is 0.985 raised to 48000 / rate. At 96 kHz that gives 1.41421 and 0.99247.
    // The 4000 Hz case is raised to 8000 Hz and so shares that row's numbers.
    for (const auto& c : { Case { 96000.0, 96000.0, 1.41421f, 0.99247f }, Case { 8000.0, 8000.0, 0.40825f, 0.91330f },
                           Case { 4000.0, 8000.0, 0.40825f, 0.91330f }, Case { 48000.0, 48000.0, 1.0f, 0.985f } })
    {
        zunor::AirGenerator generator;
        generator.prepare (c.rate);
        EXPECT_EQ (generator.getSampleRate(), c.expectedRate);
        EXPECT_NEAR (generator.getLevelCompensation(), c.compensation, 1.0e-4f) << c.rate;
        EXPECT_NEAR (generator.getPoleRadius(), c.radius, 1.0e-4f) << c.rate;
        // The fade lasts 10 ms at any rate: 480 steps at 48 kHz, 80 at 8 kHz.
        EXPECT_FLOAT_EQ (generator.getCrossfadeStep(), static_cast<float> (1.0 / (c.expectedRate * 0.01)));
    }
}

TEST (AirGenerator, OnlyTypesOneToFiveSound)
{
    zunor::AirGenerator generator;
    generator.prepare (48000.0);

    // Unknown types must give exact zeros in both channels, not merely quiet output.
    for (int type : { 0, -1, 6, 100 })
        for (const auto& out : runGenerator (generator, type, 200))
            ASSERT_EQ (out, (std::pair { 0.0f, 0.0f })) << type;

    for (int type = 1; type <= 5; ++type)
    {
        // Reseeding gives each type the same noise and keeps the previous type's filter state out
        // of its measurement.
        generator.reset (21u);
        const auto out = runGenerator (generator, type, 48000, 1.0f);
        double sum = 0.0;
        float largest = 0.0f;

        for (const auto& [l, r] : out)
        {
            sum += static_cast<double> (l) * l;
            largest = std::max ({ largest, std::abs (l), std::abs (r) });
        }

        // One second of output must be clearly audible yet stay within 0.6 on either channel.
        EXPECT_GT (std::sqrt (sum / static_cast<double> (out.size())), 0.005) << type;
        EXPECT_LE (largest, 0.6f) << type;
    }
}

TEST (AirGenerator, SameSeedSameNoiseAndSpreadZeroIsMono)
{
    for (int type = 1; type <= 5; ++type)
    {
        zunor::AirGenerator a;
        zunor::AirGenerator b;
        a.prepare (44100.0);
        b.prepare (44100.0);
        a.reset (5u);
        b.reset (5u);
        EXPECT_EQ (runGenerator (a, type, 5000), runGenerator (b, type, 5000)) << type;

        // Seeds 0 and 7419 must produce the same stream, so a zero seed still yields noise. With
        // no spread, left and right must match bit for bit.
        a.reset (0u);
        b.reset (7419u);
        const auto mono = runGenerator (a, type, 5000, 0.0f);
        EXPECT_EQ (mono, runGenerator (b, type, 5000, 0.0f)) << type;
        EXPECT_TRUE (std::all_of (mono.begin(), mono.end(), [] (auto p) { return p.first == p.second; })) << type;
    }
}

TEST (AirGenerator, TypeChangeStartsFromTheOldFilters)
{
    zunor::AirGenerator switching;
    zunor::AirGenerator staying;
    switching.prepare (48000.0);
    staying.prepare (48000.0);
    switching.reset (9u);
    staying.reset (9u);
    // Both generators share a seed and run in lockstep for 1000 samples, so their noise and filter
    // state are equal when one of them changes type.
    runGenerator (switching, 1, 1000);
    runGenerator (staying, 1, 1000);

    // The first sample after the change is still the old band's, scaled by
    // the new type's gain (2.65 against 3.0).
    const auto switched = switching.next (2, 1.0, 0.5f, 0.3f);
    const auto continued = staying.next (1, 1.0, 0.5f, 0.3f);
    // The fade gives the new band no weight yet: a continued sample of 0.3 must come out as 0.265.
    EXPECT_NEAR (switched.first, continued.first * 2.65f / 3.0f, 1.0e-6f);
    EXPECT_NEAR (switched.second, continued.second * 2.65f / 3.0f, 1.0e-6f);
}

TEST (AirGenerator, NonFiniteInputsKeepTheOutputFinite)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    zunor::AirGenerator generator;
    generator.prepare (48000.0);

    for (int type = 1; type <= 5; ++type)
    {
        generator.reset (3u);

        // Periods 2, 3 and 5 have no common factor, so every mix of good and NaN inputs occurs
        // within 30 samples, starting with all three bad at once.
        for (int i = 0; i < 300; ++i)
        {
            const auto out = generator.next (type, i % 2 == 0 ? std::numeric_limits<double>::quiet_NaN() : 1.0,
                                             i % 3 == 0 ? nan : 0.5f, i % 5 == 0 ? nan : 0.3f);
            ASSERT_TRUE (std::isfinite (out.first) && std::isfinite (out.second)) << type << " " << i;
        }

        // Clean inputs afterwards give sound again: nothing stuck in the state.
        const auto after = runGenerator (generator, type, 2000);
        EXPECT_GT (std::abs (after.back().first) + std::abs (after[1000].first), 0.0f) << type;
    }
}

TEST (AirGenerator, RunsWithoutAllocating)
{
    zunor::AirGenerator generator;
    generator.prepare (48000.0);
    // The sum gives the loop's output a use and is checked for finiteness afterwards.
    float sum = 0.0f;

    {
        zunor::test::AllocationCounter counter;

        // The type advances every 2000 samples, from 1 to 5, while the second argument climbs from
        // 1 to almost 2. Type changes and their fades are thus counted too, whereas prepare stays
        // outside the block.
        for (int i = 0; i < 10000; ++i)
            sum += generator.next (1 + (i / 2000) % 5, 1.0 + i * 1.0e-4, 0.4f, 0.3f).first;

        EXPECT_EQ (counter.allocations(), 0u);
    }

    EXPECT_TRUE (std::isfinite (sum));
}

TEST (AirLayer, LevelFollowsTheSourceRms)
{
    // The level is 1.65 times the source rms, capped at 0.6: 0.1 gives 0.165, while 0.5 would give
    // 0.825 and is held.
    EXPECT_FLOAT_EQ (zunor::airLevelForRms (0.5), 0.6f);
    EXPECT_FLOAT_EQ (zunor::airLevelForRms (0.1), 0.165f);

    for (int type : { 0, 1, 3, 5, 7, -1 })
    {
        AirLayerFixture fixture (24000);
        fixture.layer.airType = type;

        const auto quiet = fixture.run (0.05);
        const auto louder = fixture.run (0.1);
        // Both runs use the same seed and hence the same noise, so doubling the rms from 0.05 to
        // 0.1 must double the output almost exactly.
        EXPECT_NEAR (rms (louder.left) / rms (quiet.left), 2.0, 1.0e-3) << type;
        EXPECT_NEAR (rms (louder.right) / rms (quiet.right), 2.0, 1.0e-3) << type;

        // Above about 0.364 the level holds at 0.6.
        EXPECT_EQ (fixture.run (0.4).left, fixture.run (0.9).left) << type;
        // The bound is written as 0.6f widened to double, because that float lies slightly above
        // 0.6 and a peak sitting on the cap would fail against the plain double.
        EXPECT_LE (peak (fixture.run (0.9).left), type >= 1 && type <= 5 ? static_cast<double> (0.6f) : 1.2) << type;
    }
}

TEST (AirLayer, OtherTypesRenderAsPlainNoise)
{
    AirLayerFixture fixture (8000);
    fixture.layer.airType = 0;
    const auto plain = fixture.run (0.2);
    EXPECT_GT (rms (plain.left), 0.01);

    // Types outside 1 to 5 must match type 0 sample for sample. The bare generator is silent for
    // them, so the layer renderer has to handle them itself.
    for (int type : { 7, -1, 6 })
    {
        fixture.layer.airType = type;
        EXPECT_EQ (fixture.run (0.2).left, plain.left) << type;
    }
}

TEST (AirLayer, SameInputsSameAudioOtherSeedOtherAudio)
{
    for (int type : { 0, 2, 4 })
    {
        AirLayerFixture fixture (10000);
        fixture.layer.airType = type;
        fixture.values.seed = 1234u;
        const auto a = fixture.run (0.2);
        // A repeat with unchanged settings shows that no noise or filter state carries over from
        // one render to the next.
        const auto b = fixture.run (0.2);
        EXPECT_EQ (a.left, b.left) << type;
        EXPECT_EQ (a.right, b.right) << type;

        fixture.values.seed = 1235u;
        EXPECT_NE (fixture.run (0.2).left, a.left) << type;

        // A seed equal to the engine's mix still makes noise.
        fixture.values.seed = zunor::airSeedMix;
        EXPECT_GT (rms (fixture.run (0.2).left), 0.001) << type;
    }
}

TEST (AirLayer, WidthZeroGivesBothChannelsTheSameNoise)
{
    for (int type : { 0, 3 })
    {
        AirLayerFixture fixture (6000);
        fixture.layer.airType = type;
        fixture.values.widthAmount = 0.0f;
        const auto mono = fixture.run (0.2);
        EXPECT_EQ (mono.left, mono.right) << type;

        // The wide run shows that equal channels come from the zero width and not from a renderer
        // that is mono throughout.
        fixture.values.widthAmount = 1.0f;
        const auto wide = fixture.run (0.2);
        EXPECT_NE (wide.left, wide.right) << type;
    }
}

TEST (AirLayer, PitchMovesTheFilters)
{
    for (int type : { 0, 1 })
    {
        AirLayerFixture fixture (24000);
        fixture.layer.airType = type;
        fixture.values.pitchOffset = -12.0f;
        const auto low = fixture.run (0.2);
        fixture.values.pitchOffset = 12.0f;
        const auto high = fixture.run (0.2);
        // Two independent measures must agree: more high-frequency content and less energy below
        // 300 Hz. The seed is the same in both runs, so the shift comes from the filters.
        EXPECT_GT (brightness (high.left), brightness (low.left) * 1.05) << type;
        EXPECT_LT (lowShare (high.left), lowShare (low.left) * 0.6) << type;
    }
}

TEST (AirLayer, RiseIsIgnoredWhileRiseAndPitchCurveAreBothLinked)
{
    AirLayerFixture fixture (12000);
    fixture.layer.airType = 0;
    fixture.layer.pitchRiseLinked = true;
    fixture.layer.pitchCurve.linked = true;
    fixture.values.pitchRise = 0.0f;
    const auto flat = fixture.run (0.2);
    fixture.values.pitchRise = 24.0f;
    // The match must be exact: with both links on, even a rise of 24 may not alter a single
    // sample.
    EXPECT_EQ (fixture.run (0.2).left, flat.left);

    // Dropping one of the two links is enough to bring the rise back.
    fixture.layer.pitchRiseLinked = false;
    const auto rising = fixture.run (0.2);
    EXPECT_NE (rising.left, flat.left);

    // The rise follows the curve: the end of the layer is high-passed higher
    // than with no rise, the start alike.
    const std::vector<float> risingEnd (rising.left.end() - 3000, rising.left.end());
    const std::vector<float> flatEnd (flat.left.end() - 3000, flat.left.end());
    // The last 3000 of 12000 samples cover the curve from about 0.75 to 1, where the rise acts
    // most strongly. At the first sample the curve is 0, so the rise adds nothing and the outputs
    // are equal.
    EXPECT_LT (lowShare (risingEnd), lowShare (flatEnd) * 0.6);
    EXPECT_EQ (rising.left[0], flat.left[0]);
}

TEST (AirLayer, CancelIsPolledEvery4096Samples)
{
    for (int type : { 0, 4 })
    {
        AirLayerFixture fixture (20000);
        fixture.layer.airType = type;
        std::atomic<bool> cancel { false };
        int calls = 0;
        // Each poll looks at the flag before reporting progress. The calls come at samples 0 and
        // 4096, and the poll at 8192 stops without a third, so samples 0 to 8191 are written and
        // the rest keep their fill value.
        const auto run = fixture.run (
            0.2, [&] (float) { if (++calls == 2) cancel = true; }, &cancel);

        // Set during the report at sample 4096; seen at sample 8192.
        EXPECT_FALSE (run.completed) << type;
        EXPECT_EQ (calls, 2) << type;
        EXPECT_NE (run.left[8191], 9.0f) << type;
        EXPECT_EQ (run.left[8192], 9.0f) << type;
        EXPECT_EQ (run.right.back(), 9.0f) << type;
    }

    // A flag set beforehand is seen at sample 0, so even a layer shorter than one polling interval
    // reports that it did not complete.
    AirLayerFixture fixture (100);
    std::atomic<bool> cancelled { true };
    EXPECT_FALSE (fixture.run (0.2, {}, &cancelled).completed);
}

TEST (AirLayer, ProgressRisesWithinTheLayersShare)
{
    for (int type : { 0, 2 })
    {
        AirLayerFixture fixture (30000);
        fixture.layer.airType = type;
        std::vector<float> reports;
        // Layer index 3 owns the progress range from 0.32 to 0.40. A null cancel pointer means the
        // run cannot be stopped.
        const auto run = fixture.run (0.2, [&] (float p) { reports.push_back (p); }, nullptr, 3);

        EXPECT_TRUE (run.completed);
        ASSERT_EQ (reports.size(), 8u) << type; // samples 0, 4096, ..., 28672
        EXPECT_TRUE (std::is_sorted (reports.begin(), reports.end()));
        EXPECT_FLOAT_EQ (reports.front(), 3.0f * 0.08f + 0.08f);
        // The last report comes at the start of the final block, 28672 of 30000 samples, giving
        // about 0.396, so the layer's end value of 0.40 is not reached. The second report is about
        // 0.331.
        EXPECT_LT (reports.back(), 4.0f * 0.08f + 0.08f);
        EXPECT_FLOAT_EQ (reports[1], static_cast<float> ((3.0 + 4096.0 / 30000.0) * 0.08 + 0.08));
    }
}

TEST (AirLayer, CutoffIsHeldBelowFourTenthsOfTheRate)
{
    // At 8 kHz an offset of +24 asks for 3400 Hz, above the 3200 Hz ceiling:
    // any higher offset gives the same sound.
    AirLayerFixture fixture (8000);
    fixture.sampleRate = 8000.0;
    fixture.layer.airType = 0;
    fixture.values.pitchOffset = 24.0f;
    const auto held = fixture.run (0.2);
    fixture.values.pitchOffset = 36.0f;
    EXPECT_EQ (fixture.run (0.2).left, held.left);
    // A lower offset must sound different, which shows that the equality above comes from the
    // ceiling and not from the offset being ignored.
    fixture.values.pitchOffset = 12.0f;
    EXPECT_NE (fixture.run (0.2).left, held.left);
}
