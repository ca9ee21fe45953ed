/*
 * Renders designed sources and checks what a caller can rely on: length, rate, name, provenance,
 * level, fades, pitch and the exact samples. A request is a palette, a rate, a seed and a
 * generation, and generateDesignedSource picks one of two generators from it, while
 * generateDesignedSourceV3 goes straight to the additive one. The helpers reduce a rendered source
 * to a level, a digest or a strongest frequency, and the tests compare those with tables of
 * expected values. Equality is judged on sample bits, since the same request must give the same
 * audio.
 */
#include "engine/generators/DesignedSources.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace zunor
{
namespace
{
    // Used as requested rates that no clamp to a range can put right.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();

    struct Level
    {
        double peak = 0.0;
        double rms = 0.0;
        bool finite = true;
    };

    // Takes the peak over both channels and pools them into one RMS, so a source that is loud on
    // one side only reads lower than that side alone. The buffer must not be empty, or the mean is
    // 0 / 0.
    Level measure (const SourceAudio& source)
    {
        Level level;
        double sum = 0.0;
        const auto& buffer = source.buffer;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int n = 0; n < buffer.getNumSamples(); ++n)
            {
                const double v = buffer.getSample (c, n);
                // Tracked separately because the peak can't show a NaN: std::max keeps its first
                // argument when the comparison with a NaN is false.
                level.finite = level.finite && std::isfinite (v);
                level.peak = std::max (level.peak, std::abs (v));
                sum += v * v;
            }

        level.rms = std::sqrt (sum / (static_cast<double> (buffer.getNumChannels()) * buffer.getNumSamples()));
        return level;
    }

    bool sameAudio (const SourceAudio& a, const SourceAudio& b)
    {
        // The shapes must match before the memory comparison, which reads as many samples from b
        // as a holds.
        if (a.buffer.getNumChannels() != b.buffer.getNumChannels() || a.buffer.getNumSamples() != b.buffer.getNumSamples())
            return false;

        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, and
        // two NaNs with the same bits count as equal.
        for (int c = 0; c < a.buffer.getNumChannels(); ++c)
            if (std::memcmp (a.buffer.getReadPointer (c), b.buffer.getReadPointer (c),
                             sizeof (float) * static_cast<std::size_t> (a.buffer.getNumSamples()))
                != 0)
                return false;

        return true;
    }

    // FNV-1a over every sample's bits, channel by channel.
    std::uint64_t digestOf (const SourceAudio& source)
    {
        std::uint64_t value = 0xcbf29ce484222325ull;

        for (int c = 0; c < source.buffer.getNumChannels(); ++c)
            for (int n = 0; n < source.buffer.getNumSamples(); ++n)
            {
                auto bits = std::bit_cast<std::uint32_t> (source.buffer.getSample (c, n));

                // Bytes are taken from the lowest upwards by shifting, so the digest doesn't
                // depend on the machine's byte order. Order matters to the hash, so swapping two
                // samples or the two channels changes it as well.
                for (int b = 0; b < 4; ++b, bits >>= 8)
                    value = (value ^ (bits & 0xffu)) * 0x100000001b3ull;
            }

        return value;
    }

    bool channelsDiffer (const SourceAudio& source)
    {
        // A single differing sample is enough. The source must have at least two channels.
        return std::memcmp (source.buffer.getReadPointer (0), source.buffer.getReadPointer (1),
                            sizeof (float) * static_cast<std::size_t> (source.buffer.getNumSamples()))
               != 0;
    }

    // The frequency of the strongest spectral line between lo and hi Hz in
    // 65536 left-channel samples from half a second in.
    double strongestLineHz (const SourceAudio& source, double lo, double hi)
    {
        constexpr int order = 16;
        constexpr int size = 1 << order;
        // Skipping half a second keeps the start of the sound out of the spectrum. At 48 kHz the
        // window then covers samples 24000 to 89535, so a three-second source of 144000 samples is
        // long enough.
        const int offset = static_cast<int> (source.sampleRate * 0.5);
        EXPECT_GE (source.buffer.getNumSamples(), offset + size);

        // The transform works in place and needs twice the transform size, though only the first
        // half is filled with samples.
        std::vector<float> data (2 * size, 0.0f);
        // The window tapers both ends to keep a strong line from leaking across distant bins. Its
        // gain is left unnormalised because only the relative height of the bins counts.
        juce::dsp::WindowingFunction<float> window (size, juce::dsp::WindowingFunction<float>::hann, false);
        std::memcpy (data.data(), source.buffer.getReadPointer (0, offset), sizeof (float) * size);
        window.multiplyWithWindowingTable (data.data(), size);

        juce::dsp::FFT fft (order);
        fft.performFrequencyOnlyForwardTransform (data.data());

        const double binHz = source.sampleRate / size;
        // Rounding up starts at the first bin not below lo. At 48 kHz a bin is about 0.73 Hz wide,
        // so a lo of 20 Hz starts at bin 28, or 20.5 Hz.
        int best = static_cast<int> (std::ceil (lo / binHz));

        // The strict comparison keeps the lower bin on a tie. hi must stay below half the sample
        // rate, as the magnitudes above it carry no further frequencies.
        for (int k = best; k * binHz <= hi; ++k)
            if (data[static_cast<std::size_t> (k)] > data[static_cast<std::size_t> (best)])
                best = k;

        // The answer is the centre of a bin, so it can be off by half a bin, about 0.37 Hz at 48
        // kHz, even for a pure tone. Tolerances have to allow for that.
        return best * binHz;
    }

    // One request and what it must produce. expectedRate differs from rate wherever the generator
    // replaces the requested rate, and seconds is the expected length.
    struct RequestCase
    {
        int palette;
        double rate;
        int generation;
        double expectedRate;
        int seconds;
        const char* name;
        const char* generator; // null: the noise-and-oscillator generator, which records no provenance
    };
} // namespace

TEST (DesignedSourcesTest, EachRequestPicksItsGeneratorLengthRateAndName)
{
    // Palettes 0 to 5 use the original three-second textures up to generation 1, and everything
    // else is additive and lasts four seconds. Palettes outside 0 to 11 are clamped, so -3 becomes
    // 0 and 40 becomes 11. Rates outside 8000 to 192000 differ by generator: the original falls
    // back to 48000, while the additive one clamps, so 200000 becomes 192000 and 7999 becomes
    // 8000. NaN and infinity give 48000 in both.
    const RequestCase cases[] = {
        { 3, 48000.0, 1, 48000.0, 3, "Glass / original resonant shards", nullptr },
        { 7, 48000.0, 1, 48000.0, 4, "Reactor / growling reactor", "zunor-source-2" },
        { 0, 48000.0, 0, 48000.0, 3, "Alloy / original metallic scrape", nullptr },
        { 5, 48000.0, 1, 48000.0, 3, "Undertow / original low turbulence", nullptr },
        { 5, 48000.0, 2, 48000.0, 4, "Undertow / deep tidal motion", "zunor-source-2" },
        { 0, 48000.0, 3, 48000.0, 4, "Alloy / bowed alloy ensemble", "zunor-source-3" },
        { 1, 48000.0, 7, 48000.0, 4, "Breath / layered wind and breath", "zunor-source-3" },
        { 6, 48000.0, 0, 48000.0, 4, "Helix / detuned analog ensemble", "zunor-source-2" },
        { 2, 48000.0, -1, 48000.0, 3, "Circuit / original FM current", nullptr },
        { -3, 48000.0, 0, 48000.0, 3, "Alloy / original metallic scrape", nullptr },
        { -3, 48000.0, 3, 48000.0, 4, "Alloy / bowed alloy ensemble", "zunor-source-3" },
        { 40, 48000.0, 3, 48000.0, 4, "Prism / prismatic harmonic cloud", "zunor-source-3" },
        { 40, 48000.0, 1, 48000.0, 4, "Prism / prismatic harmonic cloud", "zunor-source-2" },
        { 3, 200000.0, 1, 48000.0, 3, "Glass / original resonant shards", nullptr },
        { 3, 200000.0, 3, 192000.0, 4, "Glass / struck glass constellation", "zunor-source-3" },
        { 3, nan, 1, 48000.0, 3, "Glass / original resonant shards", nullptr },
        { 3, nan, 3, 48000.0, 4, "Glass / struck glass constellation", "zunor-source-3" },
        { 3, inf, 3, 48000.0, 4, "Glass / struck glass constellation", "zunor-source-3" },
        { 4, 7999.0, 0, 48000.0, 3, "Ember / original crackle", nullptr },
        { 4, 7999.0, 3, 8000.0, 4, "Ember / crackle and glowing harmonics", "zunor-source-3" },
        { 4, 8000.0, 0, 8000.0, 3, "Ember / original crackle", nullptr },
        { 4, 44100.0, 1, 44100.0, 3, "Ember / original crackle", nullptr },
        { 1, 192000.0, 0, 192000.0, 3, "Breath / original air texture", nullptr },
        { 8, 22050.5, 2, 22050.5, 4, "Choir / synthetic vowel choir", "zunor-source-2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.palette) + " at " + juce::String (c.rate) + " Hz, generation " + juce::String (c.generation));
        const auto source = generateDesignedSource (c.palette, c.rate, 7419u, c.generation);

        EXPECT_EQ (source.buffer.getNumChannels(), 2);
        // The length is worked out from the rate actually used: 22050.5 Hz for four seconds gives
        // 88202 samples.
        EXPECT_EQ (source.buffer.getNumSamples(), static_cast<int> (c.expectedRate * c.seconds));
        EXPECT_EQ (source.sampleRate, c.expectedRate);
        EXPECT_EQ (source.sourceName, juce::String (c.name));
        EXPECT_TRUE (source.protectedAssetId.isEmpty());
        EXPECT_TRUE (isRenderableSource (source));

        if (c.generator == nullptr)
        {
            EXPECT_TRUE (source.provenanceJson.isEmpty());
            continue;
        }

        const auto provenance = juce::JSON::parse (source.provenanceJson);
        EXPECT_EQ (provenance.getProperty ("type", {}).toString(), "original-procedural-synthesis");
        EXPECT_EQ (provenance.getProperty ("generator", {}).toString(), juce::String (c.generator));
        // The palette recorded is the part of the display name before the slash, such as Glass, so
        // renaming a source in the table changes this expectation too.
        EXPECT_EQ (provenance.getProperty ("palette", {}).toString(), juce::String (c.name).upToFirstOccurrenceOf (" / ", false, false));
        EXPECT_EQ (static_cast<juce::int64> (provenance.getProperty ("seed", {})), 7419);
    }
}

TEST (DesignedSourcesTest, AdditiveGeneratorTakesRequestsDirectly)
{
    // Called directly it ignores the generation split: generation 0 of an
    // original palette is still additive.
    const auto source = generateDesignedSourceV3 (2, 48000.0, 7419u, 0);
    // Four seconds at 48 kHz, where the original texture of this palette would give 144000.
    EXPECT_EQ (source.buffer.getNumSamples(), 192000);
    EXPECT_EQ (source.sourceName, "Circuit / harmonic current");
    EXPECT_EQ (juce::JSON::parse (source.provenanceJson).getProperty ("generator", {}).toString(), "zunor-source-2");
}

TEST (DesignedSourcesTest, ProvenanceIsOneLineWithTheWholeSeed)
{
    // The whole string is compared, so the order of the keys and the spacing are fixed along with
    // the values.
    EXPECT_EQ (generateDesignedSource (0, 48000.0, 7419u, 3).provenanceJson,
               R"({"type": "original-procedural-synthesis", "generator": "zunor-source-3", "palette": "Alloy", "seed": 7419})");

    // Seeds past the signed range stay positive.
    EXPECT_EQ (generateDesignedSource (11, 48000.0, 4000000000u, 2).provenanceJson,
               R"({"type": "original-procedural-synthesis", "generator": "zunor-source-2", "palette": "Prism", "seed": 4000000000})");
}

TEST (DesignedSourcesTest, OriginalTexturesPeakAt0_7AndFadeInAndOut)
{
    // Only palettes 0 to 5 have an original texture. From 6 upwards generation 0 is additive and
    // has other level targets.
    for (int palette = 0; palette < 6; ++palette)
    {
        SCOPED_TRACE (palette);
        const auto source = generateDesignedSource (palette, 48000.0, 7419u, 0);
        const auto level = measure (source);
        const int last = source.buffer.getNumSamples() - 1;

        EXPECT_TRUE (level.finite);
        EXPECT_NEAR (level.peak, 0.7, 1.0e-6);
        // The peak alone would also be met by one spike in near silence, so the RMS needs a floor
        // as well.
        EXPECT_GT (level.rms, 0.02);
        // The fade-in starts from exactly zero, while the fade-out only comes close to it by the
        // last sample, hence the small tolerance at the end.
        EXPECT_EQ (source.buffer.getSample (0, 0), 0.0f);
        EXPECT_EQ (source.buffer.getSample (1, 0), 0.0f);
        EXPECT_LT (std::abs (source.buffer.getSample (0, last)), 0.002f);
        EXPECT_LT (std::abs (source.buffer.getSample (1, last)), 0.002f);
        EXPECT_TRUE (channelsDiffer (source));
    }
}

TEST (DesignedSourcesTest, AdditiveSourcesMeetTheirLevelTargetsAndStartAndEndInSilence)
{
    for (int generation : { 2, 3 })
        for (int palette = 0; palette < 12; ++palette)
        {
            SCOPED_TRACE (juce::String (palette) + ", generation " + juce::String (generation));
            // Calling the additive generator directly keeps the dispatch by generation out of this
            // test.
            const auto source = generateDesignedSourceV3 (palette, 48000.0, 7419u, generation);
            const auto level = measure (source);
            const int last = source.buffer.getNumSamples() - 1;

            EXPECT_TRUE (level.finite);
            // Neither target may be exceeded, and the check after these two wants at least one to
            // be reached. Raw audio with peak 1 and RMS 0.2 would need a gain of 0.78 for the peak
            // but 1.1 for the RMS. The smaller gain wins, leaving an RMS of 0.156.
            EXPECT_LE (level.peak, 0.78 + 1.0e-6);
            EXPECT_LE (level.rms, 0.22 + 1.0e-6);
            // Either the RMS or the peak target is what limits the gain.
            EXPECT_TRUE (std::abs (level.peak - 0.78) < 1.0e-5 || std::abs (level.rms - 0.22) < 1.0e-5)
                << "peak " << level.peak << ", rms " << level.rms;
            EXPECT_EQ (source.buffer.getSample (0, 0), 0.0f);
            EXPECT_EQ (source.buffer.getSample (1, 0), 0.0f);
            EXPECT_LT (std::abs (source.buffer.getSample (0, last)), 0.002f);
            EXPECT_LT (std::abs (source.buffer.getSample (1, last)), 0.002f);
            EXPECT_TRUE (channelsDiffer (source));
        }
}

TEST (DesignedSourcesTest, SameInputsGiveBitIdenticalAudioAndAnotherSeedDoesNot)
{
    struct Request
    {
        int palette;
        int generation;
    };

    // Six original textures, twelve additive sources of generation 3 and one of generation 2 cover
    // both generators without rendering every combination three times.
    std::vector<Request> requests;

    for (int palette = 0; palette < 6; ++palette)
        requests.push_back ({ palette, 1 });

    for (int palette = 0; palette < 12; ++palette)
        requests.push_back ({ palette, 3 });

    requests.push_back ({ 9, 2 });

    for (const auto& r : requests)
    {
        SCOPED_TRACE (juce::String (r.palette) + ", generation " + juce::String (r.generation));
        const auto first = generateDesignedSource (r.palette, 48000.0, 1234567u, r.generation);
        const auto second = generateDesignedSource (r.palette, 48000.0, 1234567u, r.generation);
        // The seed is only one higher, so neighbouring seeds must already lead to different audio.
        const auto otherSeed = generateDesignedSource (r.palette, 48000.0, 1234568u, r.generation);

        // The id is new for each render even when the audio is identical, so ids can't serve to
        // tell whether two sources sound the same.
        EXPECT_NE (first.id, second.id);
        EXPECT_TRUE (sameAudio (first, second));
        EXPECT_FALSE (sameAudio (first, otherSeed));
    }
}

TEST (DesignedSourcesTest, GeneratorsDifferBetweenGenerationsTwoAndThree)
{
    EXPECT_FALSE (sameAudio (generateDesignedSource (6, 48000.0, 7419u, 2), generateDesignedSource (6, 48000.0, 7419u, 3)));
    // Generations 0 and 1 of an original palette are the same texture.
    EXPECT_TRUE (sameAudio (generateDesignedSource (4, 48000.0, 7419u, 0), generateDesignedSource (4, 48000.0, 7419u, 1)));
}

TEST (DesignedSourcesTest, SeedsThatZeroTheGeneratorTakeTheFixedReplacementState)
{
    // The multiplier in the palette's part of the starting state, which is the seed xor (palette +
    // 1) times this number. It must match the generators, or the seeds built below no longer reach
    // zero.
    constexpr std::uint32_t golden = 2654435769u;

    // Original generator: replacement 2477097371.
    {
        const int palette = 2;
        // The product wraps at 32 bits on purpose. For palette 2 it is 3 x 2654435769 =
        // 7963307307, which leaves 3668340011, and using that as the seed cancels the palette's
        // part to zero.
        const auto zeroing = static_cast<std::uint32_t> (palette + 1) * golden;
        const auto source = generateDesignedSource (palette, 48000.0, zeroing, 1);
        // The xor with the palette's part leaves exactly the replacement as the starting state, so
        // an ordinary seed must give the same audio as the zeroing one.
        const auto replaced = generateDesignedSource (palette, 48000.0, zeroing ^ 2477097371u, 1);

        EXPECT_NEAR (measure (source).peak, 0.7, 1.0e-6);
        EXPECT_GT (measure (source).rms, 0.02);
        EXPECT_TRUE (sameAudio (source, replaced));
    }

    // Additive generator: replacement 7419, with the palette as clamped.
    {
        const int palette = 11;
        const auto zeroing = static_cast<std::uint32_t> (palette + 1) * golden;
        // Palette 25 is clamped to 11, so its part uses a factor of 12. Were the factor taken from
        // 25 before clamping, this seed would not reach zero and the two sources would differ.
        const auto source = generateDesignedSource (25, 48000.0, zeroing, 3);
        const auto replaced = generateDesignedSource (palette, 48000.0, zeroing ^ 7419u, 3);

        EXPECT_GT (measure (source).rms, 0.1);
        EXPECT_TRUE (sameAudio (source, replaced));
    }
}

TEST (DesignedSourcesTest, StrongestLinesSitAtThePaletteFundamentals)
{
    struct LineCase
    {
        int palette;
        int generation;
        double expectedHz;
        double toleranceHz;
    };

    // A tolerance of 1.5 Hz is about two bins at 48 kHz. Reactor's pair lies about 0.5 Hz either
    // side of 73.416, so whichever line is stronger still passes.
    const LineCase cases[] = {
        { 5, 0, 63.0, 1.5 },     // Undertow's 63 Hz tone
        { 5, 2, 49.0, 1.5 },     // Undertow's additive base
        { 7, 2, 73.416, 1.5 },   // Reactor, a pair about 12 cents either side
        { 11, 2, 330.0, 3.0 },   // Prism's first harmonic is 1.5 x 220 Hz
        { 0, 2, 113.0, 1.5 },    // Alloy's additive base
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.palette) + ", generation " + juce::String (c.generation));
        const auto source = generateDesignedSource (c.palette, 48000.0, 7419u, c.generation);
        EXPECT_NEAR (strongestLineHz (source, 20.0, 2000.0), c.expectedHz, c.toleranceHz);
    }
}

// Designed sources feed stored sounds and the factory recipes: every sample
// stays as it was made when the generators were written, whatever the loops
// that make them. Lengths that end part-way through a control interval (an
// odd number of samples into it, too) and rates that drop partials are among
// the cases.
TEST (DesignedSourcesTest, SourcesKeepTheirSamplesBitForBit)
{
    // A request with the digest of its samples. The seed is part of the key, since it changes the
    // audio.
    struct Case
    {
        int palette;
        double rate;
        std::uint32_t seed;
        int generation;
        std::uint64_t digest;
    };

    // The digest covers every bit of every float, so even a change in the order of additions that
    // alters the last digit of one sample will show up. The rate 12345.25 gives 49381 samples over
    // four seconds, an odd length.
    constexpr Case cases[] = {
        { 0, 48000.0, 7419u, 1, 0xfc8e51e4cd602adaull },
        { 1, 48000.0, 7419u, 1, 0x4af88ddde648aa09ull },
        { 2, 44100.0, 77u, 0, 0xceda31f1aa8f19beull },
        { 3, 48000.0, 4242u, 1, 0x978978986dabaf7eull },
        { 4, 96000.0, 5u, 1, 0xb39ddd6a1be7cc4dull },
        { 5, 22050.0, 9u, 0, 0x9e4a29b4e6105ad7ull },
        { 0, 48000.0, 7419u, 3, 0xb41f70242eedc7d9ull },
        { 7, 48000.0, 7419u, 1, 0x1da590507e543c29ull },
        { 3, 44100.0, 4242u, 2, 0xf5bd7e71b94ab56full },
        { 4, 32000.0, 1234u, 3, 0x7c7c4dbe60f4122eull },
        { 8, 96000.0, 99u, 3, 0xd5e1b3e2626fb3dbull },
        { 10, 44100.0, 7u, 3, 0x29c35347117ceb2eull },
        { 11, 22050.0, 5u, 2, 0x74ed8f83614de7f5ull },
        { 1, 8000.0, 3u, 3, 0x4a4d684016cde689ull },
        { 3, 8000.0, 3u, 1, 0x20e5a0340521b197ull },
        { 9, 12345.25, 11u, 3, 0x3fb5d970662dfdcfull },
        { 6, 12345.25, 11u, 2, 0x9725e259412fec3full },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.palette) + " at " + juce::String (c.rate) + ", generation " + juce::String (c.generation));
        const auto digest = digestOf (generateDesignedSource (c.palette, c.rate, c.seed, c.generation));
        // On failure the actual digest is printed in hexadecimal with the same prefix and suffix
        // as the table entries.
        EXPECT_EQ (digest, c.digest) << "0x" << std::hex << digest << "ull";
    }
}
} // namespace zunor
