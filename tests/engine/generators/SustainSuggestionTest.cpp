/*
 * Synthetic mono recordings go through suggestSustainRegion, and the tests check the region,
 * method, explanation and progress it hands back. Each recording starts as a silent buffer, and
 * tone or noise is then written over parts of it at known block positions, so the expected trim
 * fractions can be worked out by hand. Progress collects the reported values and can raise the
 * cancel flag from inside a report, which places a cancellation at a chosen stage. Trim values and
 * texts are mostly compared exactly, so a change of wording or rounding in the generator shows up
 * here.
 */
#include "engine/generators/SustainSuggestion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 1200;     // 25 ms at 48 kHz
    // 48000 / 240 gives 200 Hz, and 1200 / 240 puts five whole periods in each block.
    constexpr int sinePeriod = 240; // divides the block, so steady blocks measure alike

    SourceAudio silentSource (int samples, double sampleRate = rate)
    {
        SourceAudio source;
        source.buffer.setSize (1, samples);
        // setSize does not zero new samples by default, and the leads, gaps and tails in the tests
        // rely on true silence.
        source.buffer.clear();
        source.sampleRate = sampleRate;
        return source;
    }

    // Writes a 200 Hz tone whose phase restarts every period, so periods are bit-equal.
    void addTone (SourceAudio& source, int start, int count, float amplitude)
    {
        for (int i = 0; i < count; ++i)
        {
            // The remainder is taken of i, not of start + i, so every call begins at phase zero
            // wherever it writes. Sample 240 of a call repeats sample 0 exactly.
            const auto phase = static_cast<double> ((i % sinePeriod)) / sinePeriod;
            source.buffer.setSample (0, start + i, amplitude * static_cast<float> (std::sin (2.0 * 3.14159265358979323846 * phase)));
        }
    }

    void addNoise (SourceAudio& source, int start, int count, float amplitude)
    {
        // The fixed seed gives the same noise on every run. It must not be zero, since shifts and
        // exclusive-ors would keep a zero state at zero.
        std::uint32_t state = 7419u;

        for (int i = 0; i < count; ++i)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Dropping 8 bits leaves 24, which a float holds exactly. Scaling by 2^-24 gives 0 to
            // just under 1, and the last step stretches that to -1 up to just under 1; a shifted
            // state of 8388608 becomes 0.5 and then 0.
            source.buffer.setSample (0, start + i, amplitude * (static_cast<float> (state >> 8) * (1.0f / 16777216.0f) * 2.0f - 1.0f));
        }
    }

    SourceAudio toneSource (int samples, float amplitude = 0.3f)
    {
        auto source = silentSource (samples);
        addTone (source, 0, samples, amplitude);
        return source;
    }

    // The report lambda captures this, so the object has to stay alive and in place while a call
    // may still report. The atomic member already rules out copying.
    struct Progress
    {
        std::vector<float> values;
        std::atomic<bool> cancel { false };
        // The default lies above the final report of 1.0, so the flag stays down unless a test
        // lowers this.
        float cancelAt = 2.0f; // raise the flag once a report reaches this value
        std::function<void (float)> report = [this] (float v)
        {
            // Stored before the flag is raised, so the report that triggers the cancellation is
            // recorded too.
            values.push_back (v);

            if (v >= cancelAt)
                cancel = true;
        };

        // Equal neighbours pass, and so does an empty list, which is why callers also assert that
        // something was reported.
        bool neverDecreases() const
        {
            for (std::size_t i = 1; i < values.size(); ++i)
                if (values[i] < values[i - 1])
                    return false;

            return true;
        }
    };

    const juce::String shortHitText = "Short hit / spectral sustain keeps its colour without repeating the attack. Original recording is retained.";
    const juce::String spectralText = "Suggested spectral sustain / removes repeating attacks and quiet gaps. Adjust the source region before applying.";
} // namespace

TEST (SustainSuggestionTest, RefusesUnusableRecordings)
{
    const juce::String tooShort = "Choose an audible recording longer than 20 ms.";

    struct Case
    {
        const char* name;
        SourceAudio source;
        juce::String explanation;
    };

    // One bad sample inside an otherwise usable second of tone is enough for a refusal.
    auto withNaN = toneSource (48000);
    withNaN.buffer.setSample (0, 30000, std::numeric_limits<float>::quiet_NaN());
    auto noChannels = toneSource (48000);
    // The sample count stays at 48000 while the channels go, so the refusal differs from the one
    // for a short recording.
    noChannels.buffer.setSize (0, 48000);

    // 720 samples are 15 ms and 959 are 19.98 ms. The two rate cases keep 48000 samples, which at
    // 7999 Hz would last 6 s, so there the rate alone causes the refusal.
    const Case cases[] = {
        { "15 ms", toneSource (720), tooShort },
        { "just under 20 ms", toneSource (959), tooShort },
        { "rate below 8 kHz", [] { auto s = toneSource (48000); s.sampleRate = 7999.0; return s; }(), tooShort },
        { "rate not finite", [] { auto s = toneSource (48000); s.sampleRate = std::numeric_limits<double>::quiet_NaN(); return s; }(), tooShort },
        { "NaN sample", withNaN, "No finite audio to analyse." },
        { "no channels", noChannels, "No finite audio to analyse." },
        { "silence", silentSource (96000), "This recording is silent. Choose audible source material." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = suggestSustainRegion (c.source, nullptr, {});
        EXPECT_FALSE (result.found);
        EXPECT_FALSE (result.cancelled);
        EXPECT_EQ (result.explanation, c.explanation);
        // A refusal still carries the whole range, 0 to 1.
        EXPECT_EQ (result.trimStart, 0.0f);
        EXPECT_EQ (result.trimEnd, 1.0f);
    }
}

TEST (SustainSuggestionTest, ShortHitKeepsTheWholeRecording)
{
    // Exactly 20 ms passes the length check; anything under 120 ms is a hit.
    for (const int samples : { 960, 4800, 5759 })
    {
        SCOPED_TRACE (samples);
        Progress progress;
        const auto result = suggestSustainRegion (toneSource (samples), &progress.cancel, progress.report);
        EXPECT_TRUE (result.found);
        EXPECT_EQ (result.method, 1);
        EXPECT_EQ (result.trimStart, 0.0f);
        EXPECT_EQ (result.trimEnd, 1.0f);
        EXPECT_EQ (result.explanation, shortHitText);
        // The assertion ends the test here, because back() on an empty vector is undefined.
        ASSERT_FALSE (progress.values.empty());
        EXPECT_EQ (progress.values.back(), 1.0f);
        EXPECT_TRUE (progress.neverDecreases());
    }

    // 5760 samples are exactly 120 ms, the first length that no longer counts as a hit; 5759 above
    // is the last that does.
    EXPECT_NE (suggestSustainRegion (toneSource (5760), nullptr, {}).explanation, shortHitText);
}

TEST (SustainSuggestionTest, SteadyToneAfterClickAvoidsTheClick)
{
    const int clickSamples = 2 * block; // 50 ms
    const int toneSamples = 200 * block; // 5 s
    auto source = silentSource (clickSamples + toneSamples);
    addNoise (source, 0, clickSamples, 1.0f);
    addTone (source, clickSamples, toneSamples, 0.3f);
    // Held as a double so the divisions below are not integer ones, which would turn 2400 / 242400
    // into 0.
    const auto n = static_cast<double> (source.buffer.getNumSamples());

    Progress progress;
    const auto result = suggestSustainRegion (source, &progress.cancel, progress.report);

    ASSERT_TRUE (result.found);
    EXPECT_FALSE (result.cancelled);
    EXPECT_EQ (result.method, 0);
    // The longest window that fits after the click, at its earliest start.
    EXPECT_EQ (result.trimStart, static_cast<float> (clickSamples / n));
    // 192 blocks of 25 ms are the 4.80 s in the explanation. The region runs from 2400 to 232800
    // of 242400 samples, or about 0.0099 to 0.9604.
    EXPECT_EQ (result.trimEnd, static_cast<float> ((clickSamples + 192 * block) / n));
    EXPECT_LT (result.levelVariationDb, 0.01f);
    EXPECT_EQ (result.explanation, "Suggested 4.80 s / level variation 0.0 dB. Adjust the handles before applying.");

    ASSERT_FALSE (progress.values.empty());
    EXPECT_TRUE (progress.neverDecreases());
    EXPECT_EQ (progress.values.back(), 1.0f);
    EXPECT_GT (progress.values.front(), 0.0f);
    // The block analysis ends at 0.35, so the first report cannot lie above it.
    EXPECT_LE (progress.values.front(), 0.35f);
}

TEST (SustainSuggestionTest, TwentyBlocksGiveTheWholeSource)
{
    // Every window length shrinks to 20 blocks; under 0.8 s the method is spectral.
    Progress progress;
    const auto result = suggestSustainRegion (toneSource (20 * block), &progress.cancel, progress.report);

    ASSERT_TRUE (result.found);
    EXPECT_EQ (result.trimStart, 0.0f);
    EXPECT_EQ (result.trimEnd, 1.0f);
    EXPECT_EQ (result.method, 1);
    EXPECT_EQ (result.explanation, spectralText);

    // Twenty block reports, then one per window length.
    ASSERT_EQ (progress.values.size(), 25u);
    EXPECT_EQ (progress.values[19], 0.35f);
    // The remaining 0.65 is shared by five window lengths, 0.13 each, so the first one ends at
    // 0.35 + 0.13 = 0.48.
    EXPECT_FLOAT_EQ (progress.values[20], 0.48f);
    EXPECT_EQ (progress.values[24], 1.0f);
}

TEST (SustainSuggestionTest, GapsEverywhereSuggestTheAudibleSpan)
{
    // 12 blocks of tone, then a silent block, so every window holds a gap;
    // silence before and after the material.
    const int lead = 3, cycles = 8, tail = 4;
    // A cycle is 13 blocks, and the one that no tone is written to stays silent from here. The
    // total is 3 + 104 + 4 = 111 blocks.
    auto source = silentSource ((lead + cycles * 13 + tail) * block);

    for (int c = 0; c < cycles; ++c)
        addTone (source, (lead + c * 13) * block, 12 * block, 0.3f);

    const auto n = static_cast<double> (source.buffer.getNumSamples());
    const auto result = suggestSustainRegion (source, nullptr, {});

    ASSERT_TRUE (result.found);
    EXPECT_EQ (result.method, 1);
    EXPECT_EQ (result.levelVariationDb, 0.0f);
    // The start is block 3 of 111, about 0.027; the end is 3 + 91 + 12 = 106 of 111, about 0.955.
    EXPECT_EQ (result.trimStart, static_cast<float> (lead * block / n));
    // The last cycle's gap is silent, so the span ends after its tone.
    EXPECT_EQ (result.trimEnd, static_cast<float> ((lead + (cycles - 1) * 13 + 12) * block / n));
    EXPECT_EQ (result.explanation, spectralText);
}

// 120 blocks last 3 s, well over the 0.8 s below which the method is spectral anyway, so here the
// uneven level decides it.
TEST (SustainSuggestionTest, UnevenLevelsSuggestSpectralSustain)
{
    // Blocks alternate between two levels 8 dB apart: every window varies by 4 dB.
    auto source = silentSource (120 * block);

    for (int b = 0; b < 120; ++b)
        addTone (source, b * block, block, b % 2 == 0 ? 0.3f : 0.3f * std::pow (10.0f, -8.0f / 20.0f));

    const auto result = suggestSustainRegion (source, nullptr, {});

    ASSERT_TRUE (result.found);
    EXPECT_NEAR (result.levelVariationDb, 4.0f, 0.01f);
    EXPECT_EQ (result.method, 1);
    EXPECT_EQ (result.explanation, spectralText);
}

TEST (SustainSuggestionTest, CancellationIsReportedInTheRecord)
{
    const auto source = toneSource (100 * block);

    struct Case
    {
        const char* name;
        float cancelAt;
        juce::String explanation;
    };

    // A cancellation before the block analysis is complete gives the text for missing audio, a
    // later one no text at all. The last block report is exactly 0.35f, so the third case triggers
    // there; 0.4 is first passed by the report of 0.48.
    const Case cases[] = {
        { "before the analysis", -1.0f, "No finite audio to analyse." },
        { "during the analysis", 0.1f, "No finite audio to analyse." },
        { "at the window search", 0.35f, {} },
        { "after the first window length", 0.4f, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Progress progress;
        progress.cancelAt = c.cancelAt;

        // Raised before the call, since the report callback could only raise it once the work had
        // begun.
        if (c.cancelAt < 0.0f)
            progress.cancel = true;

        const auto result = suggestSustainRegion (source, &progress.cancel, progress.report);
        EXPECT_TRUE (result.cancelled);
        EXPECT_FALSE (result.found);
        EXPECT_EQ (result.explanation, c.explanation);
        EXPECT_EQ (result.trimStart, 0.0f);
        EXPECT_EQ (result.trimEnd, 1.0f);
        EXPECT_EQ (result.method, 0);
    }
}
} // namespace zunor
