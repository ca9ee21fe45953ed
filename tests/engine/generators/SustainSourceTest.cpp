/*
 * Checks how a trimmed region of audio is turned into a playable stereo source, and how the block
 * levels behind it are measured. With sustain off, `prepareSustainSource` returns a plain copy of
 * the region. With sustain on, method 0 removes DC, evens out the level and builds a loop, while
 * method 1 returns a generated texture with its own JSON record. Unusable input or a cancel gives
 * null. `ProgressLog` collects the reports, which the later tests use both to count the polls and
 * to choose when to cancel.
 */
#include "engine/generators/SustainSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSamples = 1200; // 25 ms at 48 kHz
    constexpr int sinePeriod = 240;    // divides the 25 ms block, so block levels are even

    // The seed must not be zero, because the shifts and XORs would then return zero for ever and
    // the noise would be a constant.
    class Noise
    {
    public:
        explicit Noise (std::uint32_t seed = 7419u) noexcept : state (seed) {}

        float next (float amplitude) noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The top 24 bits are mapped to a signed range: 0 gives `-amplitude`, 8388608 gives 0,
            // and the largest value falls just short of `+amplitude`.
            return (static_cast<float> (state >> 8) * (1.0f / 16777216.0f) * 2.0f - 1.0f) * amplitude;
        }

    private:
        std::uint32_t state;
    };

    SourceAudio makeSource (int channels, int samples, double sampleRate = rate)
    {
        SourceAudio source;
        source.buffer.setSize (channels, samples);
        // `setSize` does not promise zeros in newly allocated samples, so without this a test that
        // writes only some of them would read leftovers.
        source.buffer.clear();
        source.sampleRate = sampleRate;
        return source;
    }

    SourceAudio noiseSource (int channels, int samples, float amplitude, std::uint32_t seed = 7419u)
    {
        auto source = makeSource (channels, samples);
        // The generator is shared by the channels, so each continues the sequence of the one
        // before and they carry different noise.
        Noise noise (seed);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                source.buffer.setSample (c, i, noise.next (amplitude));

        return source;
    }

    // Every period is computed from the same phases, so the periods are bit-equal.
    SourceAudio sineSource (int samples, float amplitude)
    {
        auto source = makeSource (1, samples);

        // The index is reduced to its place in the period before the sine is taken. Using `i`
        // directly would let rounding differ from one period to the next.
        for (int i = 0; i < samples; ++i)
            source.buffer.setSample (0, i, amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * (i % sinePeriod) / sinePeriod)));

        return source;
    }

    LayerSettings sustainLayer (std::int32_t method)
    {
        LayerSettings layer;
        layer.sustainEnabled = true;
        layer.sustainMethod = method;
        return layer;
    }

    // Measures one channel over `from` up to but not including `to`, so `to` must be greater than
    // `from`.
    double rmsOf (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
    {
        double sum = 0.0;

        for (int i = from; i < to; ++i)
            sum += static_cast<double> (buffer.getSample (channel, i)) * buffer.getSample (channel, i);

        return std::sqrt (sum / (to - from));
    }

    // Compares the first two channels by exact value, so the buffer needs at least two, and a NaN
    // in either makes the result false.
    bool channelsEqual (const juce::AudioBuffer<float>& buffer)
    {
        return std::equal (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples(), buffer.getReadPointer (1));
    }

    struct ProgressLog
    {
        std::vector<float> values;
        std::function<void (float)> function()
        {
            // The callback holds a pointer to this log, so the log has to stay alive and in place
            // until the work has ended.
            return [this] (float value) { values.push_back (value); };
        }
    };
} // namespace

TEST (BlockLevelsTest, MeasuresEveryChannelOfEachBlockIncludingAShortLastBlock)
{
    juce::AudioBuffer<float> buffer (2, 10);

    // The channels have opposite signs, so mixing them to mono before measuring would give a level
    // of zero instead of 0.5.
    for (int i = 0; i < 10; ++i)
    {
        buffer.setSample (0, i, 0.5f);
        buffer.setSample (1, i, -0.5f);
    }

    // The last block has two frames, so four values over both channels. Their squares add up to 3
    // x 0.25 + 1 = 1.75, and the mean is taken over those 4 values, not over the 8 of a full
    // block.
    buffer.setSample (1, 9, 1.0f);
    ProgressLog log;
    const auto levels = measureBlockLevels (buffer, 4, nullptr, log.function());

    ASSERT_EQ (levels.size(), 3u);
    EXPECT_DOUBLE_EQ (levels[0].rms, 0.5);
    EXPECT_DOUBLE_EQ (levels[0].peak, 0.5);
    EXPECT_DOUBLE_EQ (levels[2].rms, std::sqrt (1.75 / 4.0));
    EXPECT_DOUBLE_EQ (levels[2].peak, 1.0);
    // Progress is the share of frames done after each block: 4, 8 and then 10 of 10. The short
    // block must not push it past 1.
    EXPECT_EQ (log.values, (std::vector<float> { 0.4f, 0.8f, 1.0f }));
}

// A single bad value empties the whole result. The NaN lies in a late block, after many good ones,
// and the infinity only in the second channel, so neither a partial list nor a check of the first
// channel would pass.
TEST (BlockLevelsTest, ShortNonFiniteOrCancelledBuffersGiveNothing)
{
    const std::atomic<bool> cancelled { true };
    juce::AudioBuffer<float> oneSample (2, 1);
    oneSample.clear();
    juce::AudioBuffer<float> noChannel (0, 100);
    juce::AudioBuffer<float> withNan (1, 100);
    withNan.clear();
    withNan.setSample (0, 77, std::numeric_limits<float>::quiet_NaN());
    juce::AudioBuffer<float> withInfinity (2, 100);
    withInfinity.clear();
    withInfinity.setSample (1, 3, std::numeric_limits<float>::infinity());
    juce::AudioBuffer<float> fine (2, 100);
    fine.clear();

    EXPECT_TRUE (measureBlockLevels (oneSample, 4, nullptr, {}).empty());
    EXPECT_TRUE (measureBlockLevels (noChannel, 4, nullptr, {}).empty());
    EXPECT_TRUE (measureBlockLevels (withNan, 4, nullptr, {}).empty());
    EXPECT_TRUE (measureBlockLevels (withInfinity, 4, nullptr, {}).empty());
    EXPECT_TRUE (measureBlockLevels (fine, 4, &cancelled, {}).empty());
    // Silence is valid input here and still gives 100 / 4 = 25 blocks. The same buffer gave none
    // above, so the cancel flag was the cause.
    EXPECT_EQ (measureBlockLevels (fine, 4, nullptr, {}).size(), 25u);
}

TEST (SustainSourceTest, UnusableInputGivesNothing)
{
    const std::atomic<bool> cancelled { true };

    struct Case
    {
        const char* what;
        int samples;
        double sampleRate;
        float trimStart;
        float trimEnd;
        bool sustain;
        const std::atomic<bool>* cancel;
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    // Most rows leave sustain off, so these checks must hold for the plain copy too. The ends 0.5
    // and 0.5001 of 1000 samples are only a tenth of a sample apart, which gives at most one
    // sample however they are rounded, and two are needed.
    const Case cases[] = {
        { "empty region", 1000, rate, 0.5f, 0.5f, false, nullptr },
        { "reversed trims", 1000, rate, 0.6f, 0.4f, false, nullptr },
        { "NaN start", 1000, rate, nan, 1.0f, false, nullptr },
        { "infinite end", 1000, rate, 0.0f, inf, false, nullptr },
        { "start below 0", 1000, rate, -0.1f, 1.0f, false, nullptr },
        { "end above 1", 1000, rate, 0.0f, 1.1f, false, nullptr },
        { "one-sample region", 1000, rate, 0.5f, 0.5001f, false, nullptr },
        { "one-sample region with sustain", 1000, rate, 0.5f, 0.5001f, true, nullptr },
        { "one-sample source", 1, rate, 0.0f, 1.0f, false, nullptr },
        { "rate below 8 kHz", 1000, 7999.0, 0.0f, 1.0f, false, nullptr },
        { "NaN rate", 1000, std::numeric_limits<double>::quiet_NaN(), 0.0f, 1.0f, false, nullptr },
        { "cancelled before start", 1000, rate, 0.0f, 1.0f, false, &cancelled },
    };

    for (const auto& c : cases)
    {
        // Audible noise is used so that a null result cannot be put down to silence.
        auto source = noiseSource (2, c.samples, 0.5f);
        source.sampleRate = c.sampleRate;
        auto layer = sustainLayer (0);
        layer.sustainEnabled = c.sustain;
        layer.trimStart = c.trimStart;
        layer.trimEnd = c.trimEnd;
        ProgressLog log;

        EXPECT_EQ (prepareSustainSource (source, layer, c.cancel, log.function()), nullptr) << c.what;

        if (c.cancel != nullptr)
        {
            // The flag has to be read before the first report, so no progress may appear at all.
            EXPECT_TRUE (log.values.empty()) << c.what;
        }
    }

    // The table always builds two channels, so a source without any is checked separately.
    EXPECT_EQ (prepareSustainSource (makeSource (0, 1000), LayerSettings {}, nullptr, {}), nullptr);
}

TEST (SustainSourceTest, SustainOffGivesTheTrimmedStereoCopyWithTheSourceIdentity)
{
    auto source = makeSource (3, 1000);

    // Each channel is a ramp with its own slope, so a sample's value shows which position it came
    // from, and a swapped channel or a shift by one sample is noticed.
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 1000; ++i)
            source.buffer.setSample (c, i, static_cast<float> (c + 1) * 0.0001f * static_cast<float> (i));

    source.sourceName = "Bowl";
    source.provenanceJson = "{\"type\":\"imported\"}";
    source.protectedAssetId = "asset-7";
    // A copy from before the call, used below to show that the source has not been altered.
    const SourceAudio original (source);

    LayerSettings layer;
    layer.trimStart = 0.25f;
    layer.trimEnd = 0.5f;
    ProgressLog log;
    const auto result = prepareSustainSource (source, layer, nullptr, log.function());

    ASSERT_NE (result, nullptr);
    // The result is a new source with its own id, although name, provenance and asset id carry
    // over.
    EXPECT_NE (result->id, source.id);
    EXPECT_EQ (result->buffer.getNumChannels(), 2);
    // The trims are fractions of the length: 0.25 and 0.5 of 1000 select samples 250 to 499.
    ASSERT_EQ (result->buffer.getNumSamples(), 250);
    EXPECT_EQ (result->sampleRate, rate);
    EXPECT_EQ (result->sourceName, "Bowl");
    EXPECT_EQ (result->provenanceJson, source.provenanceJson);
    EXPECT_EQ (result->protectedAssetId, "asset-7");

    // Channels beyond the second are not folded in; the copy is untouched by DC removal.
    for (int i = 0; i < 250; ++i)
    {
        EXPECT_EQ (result->buffer.getSample (0, i), source.buffer.getSample (0, 250 + i));
        EXPECT_EQ (result->buffer.getSample (1, i), source.buffer.getSample (1, 250 + i));
    }

    ASSERT_FALSE (log.values.empty());
    EXPECT_EQ (log.values.back(), 1.0f);

    // Includes the third channel, which the result does not use.
    for (int c = 0; c < 3; ++c)
        EXPECT_TRUE (std::equal (source.buffer.getReadPointer (c), source.buffer.getReadPointer (c) + 1000, original.buffer.getReadPointer (c)));

    // As a float, 0.9 is slightly below 0.9, so 1000 times it in double precision is just under
    // 900. Cutting that off would start at 899 and return 101 samples instead of 100.
    layer.trimStart = 0.9f;
    layer.trimEnd = 1.0f;
    layer.reverse = true;
    const auto tail = prepareSustainSource (source, layer, nullptr, {});

    ASSERT_NE (tail, nullptr);
    ASSERT_EQ (tail->buffer.getNumSamples(), 100);
    // The reversal works on the trimmed region: output 0 is source sample 999 and output 99 is
    // source sample 900.
    EXPECT_EQ (tail->buffer.getSample (0, 0), source.buffer.getSample (0, 999));
    EXPECT_EQ (tail->buffer.getSample (1, 99), source.buffer.getSample (1, 900));
}

// The NaN is at sample 1500. A region that starts at 1000 contains it and is refused, while one
// that ends at 1000 never meets it and succeeds.
TEST (SustainSourceTest, NonFiniteAudioIsRejectedOnlyInsideTheRegion)
{
    auto source = noiseSource (1, 2000, 0.5f);
    source.buffer.setSample (0, 1500, std::numeric_limits<float>::quiet_NaN());

    LayerSettings layer;
    layer.trimStart = 0.5f;
    EXPECT_EQ (prepareSustainSource (source, layer, nullptr, {}), nullptr);

    layer.trimStart = 0.0f;
    layer.trimEnd = 0.5f;
    const auto before = prepareSustainSource (source, layer, nullptr, {});
    ASSERT_NE (before, nullptr);
    EXPECT_EQ (before->buffer.getNumSamples(), 1000);
}

TEST (SustainSourceTest, MonoSourceGivesIdenticalChannels)
{
    const auto source = noiseSource (1, 24000, 0.3f);

    // Runs with sustain off and on, because the levelling and the loop must also treat both copies
    // alike. The comparison is exact, with no tolerance.
    for (const auto sustain : { false, true })
    {
        auto layer = sustainLayer (0);
        layer.sustainEnabled = sustain;
        const auto result = prepareSustainSource (source, layer, nullptr, {});
        ASSERT_NE (result, nullptr);
        EXPECT_TRUE (channelsEqual (result->buffer)) << sustain;
    }
}

TEST (SustainSourceTest, SilentRegionWithSustainGivesNothing)
{
    auto source = makeSource (2, 48000);
    source.buffer.clear(); // marked as cleared: reads as silence

    // Silence is a valid plain copy. Only sustain refuses it, with either method.
    const auto plain = prepareSustainSource (source, LayerSettings {}, nullptr, {});
    ASSERT_NE (plain, nullptr);
    EXPECT_EQ (plain->buffer.getMagnitude (0, plain->buffer.getNumSamples()), 0.0f);

    EXPECT_EQ (prepareSustainSource (source, sustainLayer (0), nullptr, {}), nullptr);
    EXPECT_EQ (prepareSustainSource (source, sustainLayer (1), nullptr, {}), nullptr);

    // Noise this faint is not zero, yet it has to count as silent, so a test for exact zeros would
    // not be enough.
    auto whisper = noiseSource (2, 48000, 1.0e-7f);
    EXPECT_EQ (prepareSustainSource (whisper, sustainLayer (0), nullptr, {}), nullptr);
}

// A sine whose period divides every candidate length below matches its own
// head exactly, so the chosen loop is the multiple of the period nearest the
// sanitised nominal length.
TEST (SustainSourceTest, LevelledLoopIsShorterByTheChosenLoopAndPeaksAtMost094)
{
    constexpr int count = 96000;
    const auto source = sineSource (count, 1.0f);

    struct Case
    {
        float loopMs;
        int loop;
    };

    // At 48 kHz, 81 ms is 3888 samples. The nearby multiples of 240 are 3840, which is 48 away,
    // and 4080, which is 192 away, so 3840 is chosen.
    const Case cases[] = {
        { 80.0f, 3840 },                                    // 16 periods
        { 81.0f, 3840 },                                    // nominal 3888: the nearer match wins
        { 250.0f, 12000 },                                  // 50 periods
        { 300.0f, 12000 },                                  // limited to 250 ms
        { std::numeric_limits<float>::quiet_NaN(), 3840 }, // falls back to 80 ms
    };

    for (const auto& c : cases)
    {
        auto layer = sustainLayer (0);
        layer.sustainLoopMs = c.loopMs;
        const auto result = prepareSustainSource (source, layer, nullptr, {});

        ASSERT_NE (result, nullptr) << c.loopMs;
        const auto& out = result->buffer;
        // The chosen loop length is taken off the region, so 80 ms leaves 96000 - 3840 = 92160
        // samples.
        ASSERT_EQ (out.getNumSamples(), count - c.loop) << c.loopMs;

        // The sine starts at full scale, so the output must be turned down. The two bounds show
        // that it ends just under 0.94 and is not reduced further than needed.
        const auto peak = out.getMagnitude (0, out.getNumSamples());
        EXPECT_LE (peak, 0.94f);
        EXPECT_GT (peak, 0.93f);

        // The loop point steps no further than any neighbouring pair inside.
        float largestStep = 0.0f;
        const auto* x = out.getReadPointer (0);

        for (int i = 1; i < out.getNumSamples(); ++i)
            largestStep = std::max (largestStep, std::abs (x[i] - x[i - 1]));

        // The last and first samples are neighbours when the buffer repeats. The extra 0.1 %
        // allows for rounding in the cross-fade.
        EXPECT_LE (std::abs (x[0] - x[out.getNumSamples() - 1]), largestStep * 1.001f) << c.loopMs;
    }
}

// Three samples leave no room for a loop, so the length stays as it was instead of the call
// failing. The peak limit still applies.
TEST (SustainSourceTest, ThreeSampleRegionIsNotLooped)
{
    auto source = makeSource (1, 3);
    source.buffer.setSample (0, 0, 0.9f);
    source.buffer.setSample (0, 1, -0.8f);
    source.buffer.setSample (0, 2, 0.3f);

    const auto result = prepareSustainSource (source, sustainLayer (0), nullptr, {});

    ASSERT_NE (result, nullptr);
    EXPECT_EQ (result->buffer.getNumSamples(), 3);
    EXPECT_LE (result->buffer.getMagnitude (0, 3), 0.94f);
}

TEST (SustainSourceTest, LevellingPullsQuietPartsTowardsTheLoudOnes)
{
    constexpr int half = 48000;
    auto source = makeSource (2, 2 * half);
    Noise noise;

    // The first half is quieter than the second, 0.15 against 0.4, in both channels.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 2 * half; ++i)
            source.buffer.setSample (c, i, noise.next (i < half ? 0.15f : 0.4f));

    const auto unlevelled = 0.15 / 0.4;

    struct Case
    {
        float levelling;
        double ratio;
    };

    // The remaining ratio is the original one raised to 1 - levelling. From 0.375 this leaves
    // 0.375 at 0, about 0.612 at 0.5, and 1 at full levelling.
    const Case cases[] = { { 0.0f, unlevelled }, { 0.5f, std::sqrt (unlevelled) }, { 1.0f, 1.0 } };

    for (const auto& c : cases)
    {
        auto layer = sustainLayer (0);
        layer.sustainLevelling = c.levelling;
        const auto result = prepareSustainSource (source, layer, nullptr, {});
        ASSERT_NE (result, nullptr);

        // Well inside each half, away from the loop cross-fade at the end.
        const auto quiet = rmsOf (result->buffer, 0, 9600, 38400);
        const auto loud = rmsOf (result->buffer, 0, half + 9600, half + 38400);
        // Comparing the two parts cancels out any gain applied to the whole buffer, such as the
        // one that limits the peak.
        EXPECT_NEAR (quiet / loud, c.ratio, 0.04) << c.levelling;
    }
}

TEST (SustainSourceTest, SustainRemovesTheDcOffset)
{
    auto source = noiseSource (2, 48000, 0.2f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            source.buffer.setSample (c, i, source.buffer.getSample (c, i) + 0.3f);

    auto layer = sustainLayer (0);
    // Levelling is off so that gain changes along the noise cannot affect the mean being measured.
    layer.sustainLevelling = 0.0f;
    const auto sustained = prepareSustainSource (source, layer, nullptr, {});
    const auto plain = prepareSustainSource (source, LayerSettings {}, nullptr, {});

    ASSERT_NE (sustained, nullptr);
    ASSERT_NE (plain, nullptr);

    for (int c = 0; c < 2; ++c)
    {
        const auto n = sustained->buffer.getNumSamples();
        double sum = 0.0;

        for (int i = 0; i < n; ++i)
            sum += sustained->buffer.getSample (c, i);

        // The mean of random noise is not exactly zero. The tolerance of 0.002 allows for that and
        // is still far below the 0.3 that was added.
        EXPECT_NEAR (sum / n, 0.0, 0.002);
        // The plain copy keeps the offset, and its first sample matches exactly.
        EXPECT_EQ (plain->buffer.getSample (c, 0), source.buffer.getSample (c, 0));
    }
}

TEST (SustainSourceTest, ProgressRisesToOneAtEachPollPoint)
{
    constexpr int count = 30000; // 25 analysis blocks, 15 levelling polls
    const auto source = noiseSource (2, count, 0.4f);

    LayerSettings plain;
    const auto methodZero = sustainLayer (0);
    const auto methodOne = sustainLayer (1);
    const auto blocks = static_cast<std::size_t> ((count + blockSamples - 1) / blockSamples);

    // The layer is held by reference, because the test below tells the cases apart by address. A
    // copy in here would never match, and the extra reports would not be expected.
    struct Case
    {
        const char* what;
        const LayerSettings& layer;
    };

    for (const auto& c : { Case { "off", plain }, Case { "method 0", methodZero }, Case { "method 1", methodOne } })
    {
        ProgressLog log;
        const auto result = prepareSustainSource (source, c.layer, nullptr, log.function());
        ASSERT_NE (result, nullptr) << c.what;
        ASSERT_FALSE (log.values.empty());

        // Equal neighbours are accepted, so progress may stand still but must not fall.
        EXPECT_TRUE (std::is_sorted (log.values.begin(), log.values.end())) << c.what;
        EXPECT_GE (log.values.front(), 0.0f);
        EXPECT_EQ (log.values.back(), 1.0f) << c.what;

        // With sustain off this is 25 blocks plus one, so 26 reports.
        std::size_t expected = blocks + 1;

        // Method 0 polls once per 2048 samples, and rounding up gives 15 for 30000, so 41 reports
        // in all.
        if (&c.layer == &methodZero)
            expected += (count + 2047) / 2048;

        // The number of analysis frames is read from the result's own record, so the expected
        // count follows the analysis without repeating its arithmetic here.
        if (&c.layer == &methodOne)
            expected += static_cast<std::size_t> (static_cast<int> (juce::JSON::parse (result->provenanceJson)["analysisFrames"])) + 2;

        EXPECT_EQ (log.values.size(), expected) << c.what;
    }
}

// Each progress report follows a poll, so a flag raised from a report must
// stop the work before the next one.
TEST (SustainSourceTest, CancelRaisedDuringWorkStopsBeforeTheNextReport)
{
    const auto source = noiseSource (2, 48000, 0.4f);

    struct Case
    {
        std::int32_t method;
        float raiseAt;
    };

    // For both methods the flag is raised at an early, a middle and a late point, so that
    // different stages of the work are interrupted.
    for (const auto& c : { Case { 0, 0.1f }, Case { 0, 0.36f }, Case { 0, 0.74f }, Case { 1, 0.1f }, Case { 1, 0.4f }, Case { 1, 0.8f } })
    {
        std::atomic<bool> cancel { false };
        std::size_t reportsAfterCancel = 0;

        const auto result = prepareSustainSource (source, sustainLayer (c.method), &cancel, [&] (float value) {
            // The first report at or above the threshold raises the flag and is not counted
            // itself. Any later report finds the flag set and counts as one too many.
            if (cancel.load())
                ++reportsAfterCancel;
            else if (value >= c.raiseAt)
                cancel = true;
        });

        // Shows that the threshold was really reached. Without this check, a null result from some
        // other cause would pass as a successful cancel.
        EXPECT_TRUE (cancel.load()) << c.method << " " << c.raiseAt;
        EXPECT_EQ (result, nullptr) << c.method << " " << c.raiseAt;
        EXPECT_EQ (reportsAfterCancel, 0u) << c.method << " " << c.raiseAt;
    }
}
} // namespace zunor
