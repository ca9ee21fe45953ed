/*
 * Runs synthetic noise and sine sources through sustain method 1 and checks the stereo loop that
 * comes back: its length, level, pitch, stereo image, repeatability and JSON record. Most tests
 * build a source, hand it to `reservoirOf`, which goes through `prepareSustainSource`, and then
 * measure the returned buffer or parse its `provenanceJson`. The last test calls
 * `buildSpectralReservoir` directly and looks only at whether it succeeds. The noise has a fixed
 * seed, so the input is the same on each run and the statistical limits give a repeatable verdict.
 */
#include "engine/generators/SpectralReservoir.h"

#include "engine/generators/SustainSource.h"
#include "settings/JsonReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>

namespace zunor
{
namespace
{
    // A 32-bit xorshift generator. The seed must not be zero: shifts and XORs of zero give zero,
    // so the output would stay stuck at `-amplitude`.
    class Noise
    {
    public:
        explicit Noise (std::uint32_t seed) noexcept : state (seed) {}

        float next (float amplitude) noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Dropping the low 8 bits leaves 24, which a float holds exactly, so the result covers
            // `-amplitude` up to just under `+amplitude` without rounding up to the top end.
            return (static_cast<float> (state >> 8) * (1.0f / 16777216.0f) * 2.0f - 1.0f) * amplitude;
        }

    private:
        std::uint32_t state;
    };

    // Independent noise per channel unless `mono`.
    SourceAudio noiseSource (double rate, int samples, float amplitude, bool mono = false)
    {
        SourceAudio source;
        source.sampleRate = rate;
        source.buffer.setSize (mono ? 1 : 2, samples);
        // One generator runs on from the first channel into the second, which makes the channels
        // independent. Restarting it per channel with the same seed would make them identical and
        // turn the stereo tests into mono ones.
        Noise noise (7419u);

        for (int c = 0; c < source.buffer.getNumChannels(); ++c)
            for (int i = 0; i < samples; ++i)
                source.buffer.setSample (c, i, noise.next (amplitude));

        return source;
    }

    SourceAudio sineSource (double rate, int samples, double frequency, float amplitude)
    {
        SourceAudio source;
        source.sampleRate = rate;
        source.buffer.setSize (1, samples);

        // The phase is worked out from the index in double precision instead of being accumulated,
        // so no frequency drift builds up over a long source.
        for (int i = 0; i < samples; ++i)
            source.buffer.setSample (0, i, amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate)));

        return source;
    }

    // Takes the full preparation path with sustain on and method 1. The tests check the pointer
    // before using it, since a refused source comes back as null.
    std::shared_ptr<SourceAudio> reservoirOf (const SourceAudio& source, const std::atomic<bool>* cancel = nullptr)
    {
        LayerSettings layer;
        layer.sustainEnabled = true;
        layer.sustainMethod = 1;
        return prepareSustainSource (source, layer, cancel, {});
    }

    // Pools all channels into one figure, so a level error in one channel is diluted by the other.
    // The buffer must not be empty, or the division is 0 / 0.
    double rmsOf (const juce::AudioBuffer<float>& buffer)
    {
        double sum = 0.0;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                sum += static_cast<double> (buffer.getSample (c, i)) * buffer.getSample (c, i);

        return std::sqrt (sum / (buffer.getNumChannels() * buffer.getNumSamples()));
    }

    // Correlation at zero lag, from -1 for inverted channels to 1 for equal ones. It needs two
    // channels with some signal: a silent one gives NaN, which fails each comparison made on it
    // here.
    double correlationOf (const juce::AudioBuffer<float>& buffer)
    {
        double lr = 0.0, ll = 0.0, rr = 0.0;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double l = buffer.getSample (0, i), r = buffer.getSample (1, i);
            lr += l * r;
            ll += l * l;
            rr += r * r;
        }

        return lr / std::sqrt (ll * rr);
    }

    // Compares bytes, not values, so 0.0 and -0.0 count as different. That is stricter than `==`
    // and is what the repeatability test needs.
    bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }
} // namespace

// In each row the period is 64 analysis windows, for example 64 x 2048 = 131072. The window grows
// with the rate, which keeps it at roughly 32 to 46 ms.
TEST (SpectralReservoirTest, PeriodAndAnalysisSizeFollowTheRate)
{
    struct Case
    {
        double rate;
        int analysisSize;
        int period;
    };

    const Case cases[] = {
        { 8000.0, 256, 16384 },
        { 44100.0, 2048, 131072 },
        { 48000.0, 2048, 131072 },
        { 96000.0, 4096, 262144 },
        { 192000.0, 8192, 524288 },
    };

    for (const auto& c : cases)
    {
        // The source is 0.6 s long, 28800 samples at 48 kHz, while 131072 are expected back. The
        // output length therefore comes from the rate and not from the length of the input.
        const auto result = reservoirOf (noiseSource (c.rate, static_cast<int> (c.rate * 0.6), 0.3f));
        ASSERT_NE (result, nullptr) << c.rate;

        EXPECT_EQ (result->buffer.getNumChannels(), 2);
        EXPECT_EQ (result->buffer.getNumSamples(), c.period) << c.rate;
        EXPECT_EQ (result->sampleRate, c.rate);

        const auto record = juce::JSON::parse (result->provenanceJson);
        EXPECT_EQ (static_cast<int> (record["analysisSize"]), c.analysisSize) << c.rate;
        EXPECT_EQ (static_cast<int> (record["periodFrames"]), c.period) << c.rate;
        EXPECT_EQ (static_cast<double> (record["sampleRate"]), c.rate);
    }
}

// The quiet source should keep its RMS of about 0.058, while the loud one, at about 0.548, has to
// be held to 0.22. Both must also keep their peaks at or below 0.94.
TEST (SpectralReservoirTest, LevelFollowsTheRegionWithinTheLimits)
{
    // Uniform noise of amplitude a has an RMS of a / sqrt 3.
    const auto quiet = reservoirOf (noiseSource (48000.0, 48000, 0.1f));
    ASSERT_NE (quiet, nullptr);
    EXPECT_NEAR (rmsOf (quiet->buffer), 0.1 / std::sqrt (3.0), 0.003);
    EXPECT_LE (quiet->buffer.getMagnitude (0, quiet->buffer.getNumSamples()), 0.94f);

    const auto loud = reservoirOf (noiseSource (48000.0, 48000, 0.95f));
    ASSERT_NE (loud, nullptr);
    EXPECT_LE (rmsOf (loud->buffer), 0.22 + 1.0e-6);
    // The lower bound leaves room for a level under the 0.22 limit but still catches a result that
    // has been turned down far too much.
    EXPECT_GT (rmsOf (loud->buffer), 0.15);
    EXPECT_LE (loud->buffer.getMagnitude (0, loud->buffer.getNumSamples()), 0.94f);
}

// The source is a pure 1 kHz tone, so the zero-crossing rate stands in for the spectrum. With
// 131072 samples about 5461 crossings are expected, and the 3 % margin allows about 164 either
// way.
TEST (SpectralReservoirTest, KeepsTheSpectrumAndLoopsWithoutASeam)
{
    constexpr double rate = 48000.0;
    const auto result = reservoirOf (sineSource (rate, 72000, 1000.0, 0.5f));
    ASSERT_NE (result, nullptr);

    const auto& out = result->buffer;
    const auto n = out.getNumSamples();

    for (int c = 0; c < 2; ++c)
    {
        const auto* x = out.getReadPointer (c);
        int crossings = 0;
        float largestStep = 0.0f;

        for (int i = 1; i < n; ++i)
        {
            // A comparison of two booleans adds 1 for a sign change and 0 otherwise. Zero counts
            // as positive, so a sample that is exactly zero cannot be counted twice on one
            // crossing.
            crossings += (x[i - 1] < 0.0f) != (x[i] < 0.0f);
            // Covers only neighbouring pairs inside the buffer. The pair that joins the end to the
            // start is left out, as it is the one judged against this maximum.
            largestStep = std::max (largestStep, std::abs (x[i] - x[i - 1]));
        }

        // Narrow-band noise around 1 kHz crosses zero about 2000 times a second.
        EXPECT_NEAR (crossings, 2000.0 * n / rate, 0.03 * 2000.0 * n / rate);

        // Read as a loop, the step from the last sample back to the first is an ordinary one.
        EXPECT_LE (std::abs (x[0] - x[n - 1]), largestStep);
    }
}

TEST (SpectralReservoirTest, SameRegionGivesBitIdenticalAudioOnAnyThread)
{
    const auto source = noiseSource (48000.0, 96000, 0.4f);
    const auto first = reservoirOf (source);
    const auto second = reservoirOf (source);

    std::shared_ptr<SourceAudio> onThreads[2];
    // Both threads read the same source and each writes only its own slot, so the test itself
    // needs no lock.
    std::thread a ([&] { onThreads[0] = reservoirOf (source); });
    std::thread b ([&] { onThreads[1] = reservoirOf (source); });
    // Both threads are joined before the first assertion. A fatal assertion returns from the test,
    // and destroying a `std::thread` that is still joinable terminates the program.
    a.join();
    b.join();

    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_TRUE (bitIdentical (first->buffer, second->buffer));
    EXPECT_EQ (first->provenanceJson, second->provenanceJson);

    for (const auto& result : onThreads)
    {
        ASSERT_NE (result, nullptr);
        EXPECT_TRUE (bitIdentical (first->buffer, result->buffer));
    }
}

// Three inputs with a known image: one channel must give two equal ones, an inverted pair must
// stay inverted, and independent channels must stay nearly uncorrelated.
TEST (SpectralReservoirTest, KeepsTheStereoImage)
{
    const auto mono = reservoirOf (noiseSource (48000.0, 48000, 0.3f, true));
    ASSERT_NE (mono, nullptr);
    const auto peak = mono->buffer.getMagnitude (0, mono->buffer.getNumSamples());

    // The tolerance scales with the peak and leaves room for float rounding only. The fatal form
    // stops at the first bad sample instead of reporting up to 131072 of them.
    for (int i = 0; i < mono->buffer.getNumSamples(); ++i)
        ASSERT_NEAR (mono->buffer.getSample (0, i), mono->buffer.getSample (1, i), 1.0e-6f * peak) << i;

    auto invertedSource = noiseSource (48000.0, 48000, 0.3f, true);
    // The `true` keeps the existing samples while the second channel is added. Without it the
    // first channel, which the loop below negates, could be lost.
    invertedSource.buffer.setSize (2, 48000, true);
    for (int i = 0; i < 48000; ++i)
        invertedSource.buffer.setSample (1, i, -invertedSource.buffer.getSample (0, i));

    const auto inverted = reservoirOf (invertedSource);
    ASSERT_NE (inverted, nullptr);
    EXPECT_LT (correlationOf (inverted->buffer), -0.999);

    const auto wide = reservoirOf (noiseSource (48000.0, 48000, 0.3f));
    ASSERT_NE (wide, nullptr);
    // Two finite stretches of independent noise are never exactly uncorrelated, so the test asks
    // for a small value and not for zero.
    EXPECT_LT (std::abs (correlationOf (wide->buffer)), 0.2);
}

// A lone hit leaves nothing steady after its attack: its level is taken from
// the hit itself and its single frame from the loudest block.
TEST (SpectralReservoirTest, ShortHitFallsBackToItsLoudestBlock)
{
    auto source = noiseSource (48000.0, 24000, 0.5f);

    // Sound remains only in the first 1440 samples, which is 30 ms at 48 kHz, and the other 22560
    // are exact silence.
    for (int c = 0; c < 2; ++c)
        for (int i = 1440; i < 24000; ++i)
            source.buffer.setSample (c, i, 0.0f);

    const auto result = reservoirOf (source);
    ASSERT_NE (result, nullptr);
    EXPECT_EQ (static_cast<int> (juce::JSON::parse (result->provenanceJson)["analysisFrames"]), 1);
    EXPECT_EQ (result->buffer.getNumSamples(), 131072);
    // The burst alone has an RMS near 0.5 / sqrt 3, about 0.289. The low floor of 0.05 shows that
    // the silence behind it has not dragged the output down to nearly nothing.
    EXPECT_GT (rmsOf (result->buffer), 0.05);
    EXPECT_LE (result->buffer.getMagnitude (0, result->buffer.getNumSamples()), 0.94f);
}

// Covers the key order as well as the values, and both forms in which the earlier record can be
// embedded: as a nested object when it parses, as a plain string when it does not.
TEST (SpectralReservoirTest, RecordsItsProvenanceInOrder)
{
    auto source = noiseSource (44100.0, 44100, 0.3f);
    source.sourceName = "Tape hiss";

    const auto keysOf = [] (const juce::String& json) {
        juce::StringArray keys;
        const auto parsed = juce::JSON::parse (json);

        // Text that does not parse to an object yields an empty list, which then fails the
        // comparison with the expected keys.
        if (auto* object = parsed.getDynamicObject())
            for (const auto& property : object->getProperties())
                keys.add (property.name.toString());

        return keys;
    };

    const juce::StringArray expectedKeys { "type", "generator", "sourceProvenance", "originalName", "analysisFrames",
                                           "analysisSize", "periodFrames", "sampleRate", "originalRetained" };

    source.provenanceJson = "{\"type\":\"imported\",\"file\":\"hiss.wav\"}";
    const auto fromJson = reservoirOf (source);
    ASSERT_NE (fromJson, nullptr);
    EXPECT_FALSE (fromJson->provenanceJson.containsChar ('\n'));
    EXPECT_EQ (keysOf (fromJson->provenanceJson), expectedKeys);

    const auto record = juce::JSON::parse (fromJson->provenanceJson);
    EXPECT_EQ (record["type"].toString(), "processed-source");
    EXPECT_EQ (record["generator"].toString(), "zunor-spectral-reservoir-1");
    EXPECT_EQ (record["sourceProvenance"]["file"].toString(), "hiss.wav");
    EXPECT_EQ (record["originalName"].toString(), "Tape hiss");
    // A centre every quarter window from just after the attack: (44100 - 3 x 441 - 1024) / 512.
    EXPECT_EQ (static_cast<int> (record["analysisFrames"]), 82);
    EXPECT_TRUE (static_cast<bool> (record["originalRetained"]));
    EXPECT_EQ (fromJson->sourceName, "Tape hiss");

    auto longSource = noiseSource (44100.0, 4 * 44100, 0.3f);
    longSource.provenanceJson = "recorded on a train";
    const auto fromText = reservoirOf (longSource);
    ASSERT_NE (fromText, nullptr);
    const auto textRecord = juce::JSON::parse (fromText->provenanceJson);
    EXPECT_EQ (textRecord["sourceProvenance"].toString(), "recorded on a train");
    // The spacing used for the one-second source would give 340 centres here, from (176400 - 1323
    // - 1024) / 512, so 256 shows that the count has an upper limit.
    EXPECT_EQ (static_cast<int> (textRecord["analysisFrames"]), 256);
}

TEST (SpectralReservoirTest, KeepsAPreviousProvenanceTheStrictReaderRefusesAsText)
{
    // Each single-quoted string holds one double quote. A scan that knows only double quotes would
    // take the 60000 nested brackets to be inside a string and so miss their depth.
    const auto deepQuoted = "{\"a\":'\"',\"b\":" + juce::String::repeatedString ("[", 60000) + juce::String::repeatedString ("]", 60000) + ",\"c\":'\"'}";

    struct Case { juce::String previous; bool keptAsText; };
    // The refused texts include one with words after the closing brace and one whose number is too
    // large for a double. The last row is valid: its integer exceeds 64 signed bits but still fits
    // a double, so it must be embedded as an object.
    const Case cases[] {
        { deepQuoted, true },
        { "{\"n\": 12345678901234567890} and more", true },
        { "{\"n\": 1e999}", true },
        { "", true },
        { "{\"bell\": \"\\u0007\", \"n\": 12345678901234567890}", false },
    };

    for (const auto& c : cases)
    {
        // Cut to 40 characters because the first case is over 120000 characters long and would
        // swamp a failure message.
        SCOPED_TRACE (c.previous.substring (0, 40).toStdString());
        auto source = noiseSource (44100.0, 44100, 0.3f);
        source.provenanceJson = c.previous;
        const auto result = reservoirOf (source);
        ASSERT_NE (result, nullptr);

        // Whatever came before, the record itself reads back.
        juce::var record;
        ASSERT_TRUE (readJsonText (result->provenanceJson, record).wasOk()) << result->provenanceJson.substring (0, 200);
        const auto previous = record["sourceProvenance"];

        if (c.keptAsText)
        {
            EXPECT_EQ (previous.toString(), c.previous);
            // Equal text alone would not prove the point, because a number or another value can
            // also be turned into a string. The type check settles that it was stored as one.
            EXPECT_TRUE (previous.isString());
        }
        else
        {
            // The control character has to survive being parsed, written again with an escape and
            // read back.
            EXPECT_EQ (previous["bell"].toString(), juce::String::charToString (0x07));
            EXPECT_DOUBLE_EQ (static_cast<double> (previous["n"]), 1.2345678901234567e19);
        }
    }
}

TEST (SpectralReservoirTest, RefusesSilentNonFiniteOrCancelledWork)
{
    const SourceSustain sustain { true, 0.65f, 80.0f, 1 };
    const std::atomic<bool> cancelled { true };

    // The samples are not zero, but an RMS of roughly 6e-8 has to be treated as silence.
    auto silent = noiseSource (48000.0, 48000, 1.0e-7f);
    EXPECT_FALSE (buildSpectralReservoir (silent, sustain, nullptr, {}));

    auto withNan = noiseSource (48000.0, 48000, 0.3f);
    // One bad sample in the second channel is enough to refuse the whole source, so a check of the
    // first channel alone would fail here.
    withNan.buffer.setSample (1, 1000, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE (buildSpectralReservoir (withNan, sustain, nullptr, {}));

    auto fine = noiseSource (48000.0, 48000, 0.3f);
    // The same buffer is refused with the flag set and accepted straight after without it. The
    // flag alone explains the refusal, and a cancelled call leaves the source usable.
    EXPECT_FALSE (buildSpectralReservoir (fine, sustain, &cancelled, {}));
    EXPECT_TRUE (buildSpectralReservoir (fine, sustain, nullptr, {}));
}
} // namespace zunor
