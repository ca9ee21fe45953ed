/*
 * Checks the preparation of textures, which are pyramids of a source's audio at successively
 * halved lengths, and the functions that read them. Generated tones and noise go through
 * prepareShepardTexture, and the resulting levels, energy table, flags and ids are examined. Exact
 * read positions are tested on ramps that bypass the preparation, so that a sample's value tells
 * where it was read. The readers are tied together in a chain: single-channel reads are checked
 * against known numbers, frame reads against single-channel reads, and pair reads against frame
 * reads. The last tests cover the spectral levels, progress and cancellation.
 */
#include "engine/vedazar/ShepardTexture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

namespace zunor
{
namespace
{
    constexpr double rate = 48000.0;
    constexpr double twoPi = 6.283185307179586;

    // Returns a silent source, which several tests turn into an edge case by setting one or two
    // samples.
    SourceAudio makeSource (int channels, int samples, double sampleRate = rate)
    {
        SourceAudio source;
        source.buffer.setSize (channels, samples);
        source.buffer.clear();
        source.sampleRate = sampleRate;
        return source;
    }

    // Frequency is given in cycles per sample, so it does not depend on the rate. The channel
    // number is added to the phase, which makes the channels differ.
    SourceAudio sineSource (int channels, int samples, double cyclesPerSample, float amplitude = 0.5f)
    {
        auto source = makeSource (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                source.buffer.setSample (c, i, amplitude * static_cast<float> (std::sin (twoPi * cyclesPerSample * i + c)));

        return source;
    }

    // A xorshift generator with a fixed seed, so each run gets the same noise. The seed must not
    // be zero, since shifts and xors would keep it there. It runs on from one channel to the next,
    // so the channels differ.
    SourceAudio noiseSource (int channels, int samples, float amplitude, std::uint32_t seed = 7419u)
    {
        auto source = makeSource (channels, samples);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
            {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                // Dropping 8 bits leaves 24, which a float holds exactly. The scaling maps them to
                // -1 up to just below 1: 0 gives -1 and 0x800000 gives 0.
                source.buffer.setSample (c, i, amplitude * (static_cast<float> (seed >> 8) * 0x1.0p-24f * 2.0f - 1.0f));
            }

        return source;
    }

    // Prepares without cancellation, progress or spectral levels. The three flags are spectral,
    // ignoresLayerTrim and circular, in that order.
    std::shared_ptr<const ShepardTexture> plainTexture (const SourceAudio& source, bool circular = false)
    {
        return prepareShepardTexture (source, nullptr, nullptr, false, false, circular);
    }

    float peakOf (const juce::AudioBuffer<float>& buffer)
    {
        float peak = 0.0f;

        // std::max keeps its first argument when the second is NaN, so NaN samples do not show up
        // in the peak. Tests that care about them check for finite samples separately.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                peak = std::max (peak, std::abs (buffer.getSample (c, i)));

        return peak;
    }

    // Covers start up to but not including end, which must be greater than start or the division
    // has no samples to average.
    double rmsOf (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
    {
        double sum = 0.0;

        for (int i = start; i < end; ++i)
            sum += static_cast<double> (buffer.getSample (channel, i)) * buffer.getSample (channel, i);

        return std::sqrt (sum / (end - start));
    }

    // Each step of the table is one segment's share of the energy. Strict growth means that even a
    // silent segment keeps a share above zero, so a draw can be turned back into a position
    // without dividing by zero.
    void expectValidEnergyTable (const ShepardTexture& texture)
    {
        const auto& table = texture.energyTable;
        EXPECT_EQ (table.front(), 0.0f);
        EXPECT_EQ (table.back(), 1.0f);

        for (size_t k = 1; k < table.size(); ++k)
            ASSERT_LT (table[k - 1], table[k]) << "entry " << k;
    }

    // A texture of one level holding a ramp, for exact read checks.
    std::shared_ptr<ShepardTexture> rampTexture (int length, bool circular, double sampleRate = rate)
    {
        // Filling the level by hand avoids normalising, so a left read returns the sample index
        // itself and a right read its negative. The energy table and the spectral levels are not
        // filled in.
        auto texture = std::make_shared<ShepardTexture>();
        texture->sampleRate = sampleRate;
        texture->circular = circular;
        juce::AudioBuffer<float> level (2, length);

        for (int i = 0; i < length; ++i)
        {
            level.setSample (0, i, static_cast<float> (i));
            level.setSample (1, i, static_cast<float> (-i));
        }

        texture->levels.push_back (level);
        return texture;
    }
} // namespace

TEST (ShepardTexture, LevelCountsFollowTheSourceLength)
{
    struct Case
    {
        int samples;
        std::vector<int> lengths;
    };

    // A level longer than 32 samples is followed by one of half its length, rounded down: 33 gives
    // 16, while 32 stands alone. The longest case stops at 187 only because of the limit on the
    // number of levels.
    const std::vector<Case> cases {
        { 16, { 16 } },
        { 32, { 32 } },
        { 33, { 33, 16 } },
        { 40, { 40, 20 } },
        { 100, { 100, 50, 25 } },
        // Nine levels at most, even when the last is still long.
        { 48000, { 48000, 24000, 12000, 6000, 3000, 1500, 750, 375, 187 } },
    };

    for (const auto& c : cases)
    {
        const auto texture = plainTexture (noiseSource (2, c.samples, 0.5f));
        ASSERT_NE (texture, nullptr) << c.samples;
        ASSERT_EQ (texture->levels.size(), c.lengths.size()) << c.samples;

        for (size_t k = 0; k < c.lengths.size(); ++k)
        {
            EXPECT_EQ (texture->levels[k].getNumSamples(), c.lengths[k]) << c.samples << " level " << k;
            EXPECT_EQ (texture->levels[k].getNumChannels(), 2);
        }

        EXPECT_TRUE (texture->spectralLevels.empty());
    }
}

TEST (ShepardTexture, UnusableOrSilentSourcesGiveNoTexture)
{
    // One sample of 5.0e-10 does not count as sound, while 2.0e-9 at the end of this test does, so
    // the silence floor lies between them.
    auto quiet = makeSource (2, 4800);
    quiet.buffer.setSample (0, 100, 5.0e-10f);

    auto cleared = sineSource (1, 4800, 0.01);
    cleared.buffer.clear();

    auto slow = sineSource (1, 4800, 0.01);
    slow.sampleRate = 7999.0;

    auto nanRate = sineSource (1, 4800, 0.01);
    nanRate.sampleRate = std::numeric_limits<double>::quiet_NaN();

    const SourceAudio noChannels;

    EXPECT_EQ (plainTexture (makeSource (2, 4800)), nullptr);
    EXPECT_EQ (plainTexture (quiet), nullptr);
    EXPECT_EQ (plainTexture (cleared), nullptr);
    EXPECT_EQ (plainTexture (sineSource (2, 15, 0.1)), nullptr);
    EXPECT_EQ (plainTexture (slow), nullptr);
    EXPECT_EQ (plainTexture (nanRate), nullptr);
    EXPECT_EQ (plainTexture (noChannels), nullptr);
    // Asking for spectral levels must not get a silent source past the check.
    EXPECT_EQ (prepareShepardTexture (makeSource (2, 4800), nullptr, nullptr, true, false, false), nullptr);

    // Sits on the accepted side of the limits at once: 16 samples, 8000 Hz and a single faint
    // sample, where 15 samples and 7999 Hz are refused above.
    auto justAudible = makeSource (1, 16, 8000.0);
    justAudible.buffer.setSample (0, 3, 2.0e-9f);
    EXPECT_NE (plainTexture (justAudible), nullptr);
}

// The check a caller makes instead of a preparation whose texture it would
// drop must refuse exactly the sources that preparation refuses.
TEST (ShepardTexture, TheCheckAgreesWithThePreparationOnEverySource)
{
    struct Case
    {
        const char* what;
        SourceAudio source;
    };

    // Takes the source by value and returns it, so calls can be nested to set two samples without
    // touching another case.
    const auto with = [] (SourceAudio source, int channel, int index, float value)
    {
        source.buffer.setSample (channel, index, value);
        return source;
    };

    auto cleared = sineSource (2, 4800, 0.01);
    cleared.buffer.clear();
    auto slow = sineSource (1, 4800, 0.01);
    slow.sampleRate = 7999.0;
    auto nanRate = sineSource (1, 4800, 0.01);
    nanRate.sampleRate = std::numeric_limits<double>::quiet_NaN();
    auto fastEnough = sineSource (1, 4800, 0.01);
    fastEnough.sampleRate = 8000.0;

    constexpr auto inf = std::numeric_limits<float>::infinity();
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();

    // The cases state no expected answer, only that both functions agree. A limit moved in both
    // would pass here; the previous test is the one that pins the limits down. The sample of
    // exactly 1.0e-9 would expose one function using a strict comparison and the other not.
    const std::vector<Case> cases {
        { "stereo tone", sineSource (2, 4800, 0.01) },
        { "mono tone", sineSource (1, 4800, 0.01) },
        { "noise", noiseSource (2, 4800, 0.3f) },
        { "zeros", makeSource (2, 4800) },
        { "cleared", cleared },
        { "below the silence floor", with (makeSource (2, 4800), 0, 100, 5.0e-10f) },
        { "at the silence floor", with (makeSource (2, 4800), 1, 100, 1.0e-9f) },
        { "one negative sample", with (makeSource (2, 4800), 1, 4799, -2.0e-9f) },
        { "only infinities", with (with (makeSource (2, 4800), 0, 5, inf), 1, 9, -inf) },
        { "only NaN", with (makeSource (1, 4800), 0, 7, nan) },
        { "NaN beside a sample", with (with (makeSource (1, 4800), 0, 7, nan), 0, 8, 0.25f) },
        { "only a third channel sounds", with (makeSource (3, 4800), 2, 50, 0.5f) },
        { "fifteen samples", sineSource (2, 15, 0.1) },
        { "sixteen samples", sineSource (2, 16, 0.1) },
        { "rate below 8 kHz", slow },
        { "rate of 8 kHz", fastEnough },
        { "NaN rate", nanRate },
        { "no channels", SourceAudio {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (canPrepareShepardTexture (c.source), plainTexture (c.source) != nullptr) << c.what;
}

TEST (ShepardTexture, RecordsFlagsRateAndFreshIds)
{
    auto source = noiseSource (2, 2000, 0.3f);
    source.sampleRate = 44100.0;

    // The same source is prepared twice with opposite flags, so a flag stored in the wrong field
    // or an id reused for the same source would show.
    const auto a = prepareShepardTexture (source, nullptr, nullptr, false, true, true);
    const auto b = prepareShepardTexture (source, nullptr, nullptr, false, false, false);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (a->sampleRate, 44100.0);
    EXPECT_TRUE (a->ignoresLayerTrim);
    EXPECT_TRUE (a->circular);
    EXPECT_FALSE (b->ignoresLayerTrim);
    EXPECT_FALSE (b->circular);
    EXPECT_GT (b->id, a->id);
    // A texture's id also has to be higher than its source's, so the two cannot be mistaken for
    // one another.
    EXPECT_GT (a->id, static_cast<std::uint64_t> (source.id));
}

TEST (ShepardTexture, MonoIsDuplicatedAndLevelZeroIsPeakNormalised)
{
    // The tone peaks at 0.25, so level 0 has to be scaled by about 4 to reach 1.
    const auto texture = plainTexture (sineSource (1, 3000, 0.013, 0.25f));
    ASSERT_NE (texture, nullptr);
    EXPECT_NEAR (peakOf (texture->levels.front()), 1.0f, 1.0e-6f);

    for (const auto& level : texture->levels)
        for (int i = 0; i < level.getNumSamples(); ++i)
            ASSERT_EQ (level.getSample (0, i), level.getSample (1, i));
}

TEST (ShepardTexture, NonFiniteSamplesDoNotReachTheLevels)
{
    auto source = sineSource (2, 2000, 0.01);
    // One bad sample in each channel, of a different kind. Left in place, either would spread
    // through the filter into the neighbouring samples of the lower levels.
    source.buffer.setSample (0, 500, std::numeric_limits<float>::quiet_NaN());
    source.buffer.setSample (1, 900, std::numeric_limits<float>::infinity());

    const auto texture = plainTexture (source);
    ASSERT_NE (texture, nullptr);
    EXPECT_NEAR (peakOf (texture->levels.front()), 1.0f, 1.0e-3f);

    for (const auto& level : texture->levels)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < level.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (level.getSample (c, i)));

    // The energies are sums of squares, so one sample that is not finite would spoil the table
    // from its segment onwards.
    expectValidEnergyTable (*texture);
}

TEST (ShepardTexture, DecimationKeepsLowAndRemovesHighFrequencies)
{
    // 0.02 cycles per sample is far below the half-band edge; 0.4 is above
    // the new Nyquist of 0.25 and must not alias back into level 1.
    const auto low = plainTexture (sineSource (1, 8192, 0.02));
    // Halving the rate turns 0.4 cycles per sample into 0.8, which would be heard as 0.2. The
    // filter has to remove the tone before samples are dropped.
    const auto high = plainTexture (sineSource (1, 8192, 0.4));
    ASSERT_NE (low, nullptr);
    ASSERT_NE (high, nullptr);

    // Samples 100 to 4000 of 4096 leave out both ends, where the filter repeats the edge sample
    // and the tone is distorted.
    const auto lowRms = rmsOf (low->levels[1], 0, 100, 4000);
    const auto highRms = rmsOf (high->levels[1], 0, 100, 4000);
    // Level 0 is scaled to a peak of 1, and a sine of that height has an RMS of the square root of
    // 0.5, about 0.707.
    EXPECT_NEAR (lowRms, std::sqrt (0.5), 0.01);
    EXPECT_LT (highRms, 0.01);

    // Unit gain at DC, edges included, when the filter clamps at the ends.
    auto dc = makeSource (2, 300);

    // A constant 0.5 is scaled to 1 in level 0 and has to stay 1 in each level below, which fails
    // if the filter's weights do not sum to 1 somewhere, for example at an end.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            dc.buffer.setSample (c, i, 0.5f);

    const auto flat = plainTexture (dc);
    ASSERT_NE (flat, nullptr);

    for (const auto& level : flat->levels)
        for (int i = 0; i < level.getNumSamples(); ++i)
            ASSERT_NEAR (level.getSample (0, i), 1.0f, 1.0e-5f);
}

TEST (ShepardTexture, CircularPyramidWrapsAroundTheEnds)
{
    // Rotating a circular source by two samples rotates level 1 by one sample;
    // only a filter that wraps at the ends does that.
    const int length = 1000;
    // The length is even, so shifting by two samples moves level 1 by exactly one across the wrap
    // too. Rotation also keeps the peak, so both sources get the same scaling.
    auto source = noiseSource (2, length, 0.5f);
    auto rotated = makeSource (2, length);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            rotated.buffer.setSample (c, i, source.buffer.getSample (c, (i + 2) % length));

    const auto a = plainTexture (source, true);
    const auto b = plainTexture (rotated, true);
    const auto clamped = plainTexture (source, false);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);

    const auto& la = a->levels[1];
    const auto& lb = b->levels[1];
    const auto half = la.getNumSamples();

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < half; ++i)
            ASSERT_NEAR (lb.getSample (c, i), la.getSample (c, (i + 1) % half), 1.0e-5f) << i;

    // Away from the ends both filters agree; at the ends they differ.
    EXPECT_NEAR (clamped->levels[1].getSample (0, 200), la.getSample (0, 200), 1.0e-6f);
    // Output 0 is centred on sample 0 and half its taps lie before it. Clamping repeats sample 0
    // for those sixteen, while wrapping reads samples 984 to 999.
    EXPECT_GT (std::abs (clamped->levels[1].getSample (0, 0) - la.getSample (0, 0)), 1.0e-4f);
}

TEST (ShepardTexture, EveryDecimatedSampleIsTheTapByTapFilterSum)
{
    // The 33-tap Hann-windowed sinc at 0.45 of the rate, normalised to unit
    // gain at DC, summed tap by tap in double from the first tap; indices
    // clamped to the level or wrapped around it. Lengths around the stretch
    // the filter works through at once, and levels too short for any output
    // whose taps all lie inside.
    std::array<double, 33> weights {};
    double total = 0.0;

    for (int t = -16; t <= 16; ++t)
    {
        const auto pt = juce::MathConstants<double>::pi * t;
        // At t = 0 the quotient is 0 / 0, so its limit 0.45 is used.
        const auto sinc = t == 0 ? 0.45 : std::sin (0.45 * pt) / pt;
        // Dividing by 17 puts the window's zeros just outside the taps, so those at -16 and 16
        // still count, with a window of about 0.0085.
        weights[static_cast<size_t> (t + 16)] = (0.5 + 0.5 * std::cos (pt / 17.0)) * sinc;
        total += weights[static_cast<size_t> (t + 16)];
    }

    for (auto& w : weights)
        w /= total;

    for (const auto circular : { false, true })
    {
        // In 33 samples just one output, number 8, has all its taps inside: it is centred on
        // sample 16 and reads 0 to 32. All the others touch an end.
        for (const auto length : { 33, 40, 51, 2081, 2082, 4133, 48001 })
        {
            const auto texture = plainTexture (noiseSource (2, length, 0.5f, 91u + static_cast<std::uint32_t> (length)), circular);
            ASSERT_NE (texture, nullptr);

            for (size_t k = 1; k < texture->levels.size(); ++k)
            {
                // Each level is checked against the stored float level above it and not against
                // the source, so scaling and earlier rounding are already in the input.
                const auto& in = texture->levels[k - 1];
                const auto& out = texture->levels[k];
                const auto m = in.getNumSamples();
                ASSERT_EQ (out.getNumSamples(), m / 2);

                for (int c = 0; c < 2; ++c)
                {
                    for (int i = 0; i < out.getNumSamples(); ++i)
                    {
                        double sum = 0.0;

                        for (int t = -16; t <= 16; ++t)
                        {
                            // The remainder of a negative number is negative in C++, hence the
                            // added m. With m = 33, index -16 stays -16, becomes 17 and is a valid
                            // sample.
                            const auto x = circular ? (((2 * i + t) % m) + m) % m : std::clamp (2 * i + t, 0, m - 1);
                            sum += static_cast<double> (in.getSample (c, x)) * weights[static_cast<size_t> (t + 16)];
                        }

                        // Equality is exact, so the filter must add the taps in this order and in
                        // double, rounding to float once at the end. Another order or float
                        // accumulation may change the last bit.
                        ASSERT_EQ (out.getSample (c, i), static_cast<float> (sum))
                            << "length " << length << (circular ? " circular" : "") << " level " << k << " channel " << c
                            << " sample " << i;
                    }
                }
            }
        }
    }
}

TEST (ShepardTexture, EnergyTableIsStrictlyIncreasingFromZeroToOne)
{
    // A loud source whose last segments are silent: steps of 1e-5 over a
    // total near 256 are finer than a float next to 1.
    auto tailSilent = noiseSource (2, 25600, 1.0f);

    for (int c = 0; c < 2; ++c)
        for (int i = 25600 - 500; i < 25600; ++i)
            tailSilent.buffer.setSample (c, i, 0.0f);

    // A full-scale wave that flips sign every 7 samples, again with a silent end, so large
    // energies are followed by the smallest steps.
    auto square = makeSource (2, 25600);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 25600 - 400; ++i)
            square.buffer.setSample (c, i, (i / 7) % 2 == 0 ? 1.0f : -1.0f);

    // The last source has 17 samples, fewer than the table has steps, so segments without a sample
    // of their own still have to raise the table.
    const std::vector<SourceAudio> sources { noiseSource (1, 100, 0.1f), noiseSource (2, 48000, 0.8f), tailSilent, square,
                                             sineSource (2, 17, 0.1) };

    for (const auto& source : sources)
    {
        const auto texture = plainTexture (source);
        ASSERT_NE (texture, nullptr);
        expectValidEnergyTable (*texture);
    }
}

TEST (ShepardTexture, DrawsFollowTheSourceEnergy)
{
    // Noise in the first half and silence in the second, so almost all the energy belongs to
    // positions up to 0.5.
    auto source = noiseSource (2, 25600, 0.7f);

    for (int c = 0; c < 2; ++c)
        for (int i = 12800; i < 25600; ++i)
            source.buffer.setSample (c, i, 0.0f);

    const auto texture = plainTexture (source);
    ASSERT_NE (texture, nullptr);
    expectValidEnergyTable (*texture);

    const auto& table = texture->energyTable;

    // Spread evenly, each of these 128 steps would hold 1/128 or about 0.0078 of the energy, so
    // 0.001 leaves room for the noise to vary.
    for (size_t k = 1; k <= 128; ++k)
        EXPECT_GT (table[k] - table[k - 1], 1.0e-3f) << k;

    // The silent segments still rise, as the table check above demands, but by next to nothing.
    for (size_t k = 129; k < table.size(); ++k)
        EXPECT_LT (table[k] - table[k - 1], 1.0e-6f) << k;

    int firstHalf = 0;
    const int draws = 1000;

    // The draws are evenly spaced from 0.0005 to 0.9995 and not random, so the count comes out the
    // same each time. At most one may fall into the silent half.
    for (int i = 0; i < draws; ++i)
    {
        const auto p = drawTexturePosition (texture.get(), (i + 0.5) / draws, 0.0, 1.0);
        ASSERT_GE (p, 0.0);
        ASSERT_LE (p, 1.0);
        firstHalf += p <= 0.5 ? 1 : 0;
    }

    EXPECT_GE (firstHalf, draws - 1);

    // Positions land inside the region; without a texture the middle.
    EXPECT_EQ (drawTexturePosition (texture.get(), 0.0, 0.2, 0.6), 0.2);
    EXPECT_GT (drawTexturePosition (texture.get(), 0.999, 0.2, 0.6), 0.39);
    EXPECT_LE (drawTexturePosition (texture.get(), 0.999999, 0.2, 0.6), 0.6);
    // The result is 0.5, the middle of the whole source, and not 0.4, the middle of the region
    // passed in.
    EXPECT_EQ (drawTexturePosition (nullptr, 0.3, 0.2, 0.6), 0.5);
}

TEST (ShepardTexture, ReadsInsideTheRegionLoopOverASeam)
{
    const int length = 1001; // position p reads sample 1000 p
    // Without wrapping, position 1 is the last sample, so p is multiplied by length - 1.
    const auto texture = rampTexture (length, false);

    // Plain reads interpolate; the right channel is the negated ramp.
    EXPECT_NEAR (readTextureLevel (*texture, TexturePyramid::plain, 0, 0, 0.25, 0.0, 1.0), 250.0f, 1.0e-3f);
    EXPECT_NEAR (readTextureLevel (*texture, TexturePyramid::plain, 0, 1, 0.2505, 0.0, 1.0), -250.5f, 1.0e-3f);

    // Region 0.2..0.6 spans 400 samples; its seam fade is 40 samples (a tenth,
    // shorter than 5 ms). Before the fade reads are plain.
    EXPECT_NEAR (readTextureLevel (*texture, TexturePyramid::plain, 0, 0, 0.55, 0.2, 0.6), 550.0f, 1.0e-3f);

    // Past the region end the read continues from the region start.
    EXPECT_NEAR (readTextureLevel (*texture, TexturePyramid::plain, 0, 0, 0.61, 0.2, 0.6), 210.0f, 1.0e-3f);
    // Positions before the region wrap as well: sample 100 lies below the start at 200, and one
    // span of 400 added gives 500.
    EXPECT_NEAR (readTextureLevel (*texture, TexturePyramid::plain, 0, 0, 0.1, 0.2, 0.6), 500.0f, 1.0e-3f);

    // Inside the last 40 samples the read blends toward the region start:
    // halfway through the fade it is the mean of both reads.
    const auto mid = readTextureLevel (*texture, TexturePyramid::plain, 0, 0, 0.58, 0.2, 0.6);
    // Sample 580 lies 20 before the region's end and 220 lies 20 past its start. Equal weights
    // give 400.
    EXPECT_NEAR (mid, 0.5f * 580.0f + 0.5f * 220.0f, 1.0e-3f);
    // The fade begins at sample 560, so a read at 559.9 is still unblended.
    EXPECT_NEAR (readTextureLevel (*texture, TexturePyramid::plain, 0, 0, 0.5599, 0.2, 0.6), 559.9f, 1.0e-3f);

    // For a long region the fade is 5 ms at the level's rate.
    const auto longRamp = rampTexture (48001, false);
    const auto p = [] (double sample) { return sample / 48000.0; };
    EXPECT_NEAR (readTextureLevel (*longRamp, TexturePyramid::plain, 0, 0, p (47759.0), 0.0, 1.0), 47759.0f, 0.01f);
    // At 48 kHz 5 ms are 240 samples, far fewer than a tenth of the region, so the fade starts at
    // 47760. Sample 47759 above is the last whole one before it, and 47880 is halfway through,
    // where the mean is 24000.
    EXPECT_NEAR (readTextureLevel (*longRamp, TexturePyramid::plain, 0, 0, p (47880.0), 0.0, 1.0),
                 0.5f * 47880.0f + 0.5f * 120.0f, 0.01f);
}

TEST (ShepardTexture, CircularReadsWrapAroundTheWholeLevel)
{
    // In a circular level the last sample is followed by the first, so p is multiplied by the
    // length itself: 0.25 reads sample 25 and not 24.75.
    const auto texture = rampTexture (100, true);

    // The region 0.4 to 0.5 does not contain 0.25 and the read still returns sample 25, so
    // circular reads pay no attention to the region.
    EXPECT_NEAR (readTextureLevel (*texture, TexturePyramid::plain, 0, 0, 0.25, 0.4, 0.5), 25.0f, 1.0e-4f);
    EXPECT_NEAR (readTextureLevel (*texture, TexturePyramid::plain, 0, 0, 1.25, 0.0, 1.0), 25.0f, 1.0e-4f);
    EXPECT_NEAR (readTextureLevel (*texture, TexturePyramid::plain, 0, 0, -0.75, 0.0, 1.0), 25.0f, 1.0e-4f);
    // Between the last and the first sample, with no seam fade.
    EXPECT_NEAR (readTextureLevel (*texture, TexturePyramid::plain, 0, 0, 0.995, 0.0, 1.0), 49.5f, 1.0e-3f);
    // Adding 1 to -1.0e-18 rounds to exactly 1.0 in double, so the wrapped position can land one
    // past the last sample. It has to read sample 0.
    EXPECT_NEAR (readTextureLevel (*texture, TexturePyramid::plain, 0, 0, -1.0e-18, 0.0, 1.0), 0.0f, 1.0e-3f);
}

TEST (ShepardTexture, ReadsOfMissingOrShortLevelsAreSilent)
{
    // Three samples count as too short to read from, and the result is silence instead of an index
    // outside the level.
    const auto shortLevel = rampTexture (3, false);
    EXPECT_EQ (readTextureLevel (*shortLevel, TexturePyramid::plain, 0, 0, 0.5, 0.0, 1.0), 0.0f);

    const auto texture = rampTexture (100, false);
    EXPECT_EQ (readTextureLevel (*texture, TexturePyramid::plain, 1, 0, 0.5, 0.0, 1.0), 0.0f);
    EXPECT_EQ (readTextureLevel (*texture, TexturePyramid::plain, -1, 0, 0.5, 0.0, 1.0), 0.0f);
    EXPECT_EQ (readTextureLevel (*texture, TexturePyramid::spectral, 0, 0, 0.5, 0.0, 1.0), 0.0f);
    // A NaN position is only required to give a finite value, not a particular one.
    EXPECT_TRUE (std::isfinite (readTextureLevel (*texture, TexturePyramid::plain, 0, 0,
                                                  std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0)));
    // A region too narrow for two samples still reads inside the level.
    const auto narrow = readTextureLevel (*texture, TexturePyramid::plain, 0, 0, 0.999, 0.999, 1.0);
    // The region spans 0.099 of a sample here, so neither a loop nor a fade of whole samples fits
    // in it.
    EXPECT_GE (narrow, 0.0f);
    EXPECT_LE (narrow, 99.0f);
}

TEST (ShepardTexture, FrameReadsGiveExactlyTheTwoChannelReads)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        std::shared_ptr<const ShepardTexture> texture;
    };

    // The one case with spectral levels, so the spectral passes over the other textures read a
    // pyramid that does not exist.
    auto spectral = prepareShepardTexture (noiseSource (2, 3000, 0.5f), nullptr, nullptr, true, false, true);
    const Case cases[] = {
        { "noise", plainTexture (noiseSource (2, 6000, 0.5f)) },
        { "circular noise", plainTexture (noiseSource (1, 6000, 0.5f), true) },
        { "circular with spectral", spectral },
        { "ramp", rampTexture (1001, false) },
        { "short ramp", rampTexture (5, false) },
        { "too short", rampTexture (3, false) },
    };

    // Besides ordinary regions there are a reversed one, a very narrow one, one that is not finite
    // and one reaching beyond the source on both sides.
    const double regions[][2] = { { 0.0, 1.0 }, { 0.2, 0.6 }, { 0.7, 0.2 }, { 0.999, 1.0 }, { nan, inf }, { -0.5, 1.5 } };
    const double specials[] = { 0.0, -0.0, 1.0, -1.0, 0.58, 0.5999, 0.6, 0.61, 1.0e9, -1.0e-300, nan, inf };
    // Results are compared as bits because NaN is not equal to itself and 0.0 equals -0.0, so a
    // float comparison could fail on equal results or miss a changed sign.
    const auto bits = [] (float v) { return std::bit_cast<std::uint32_t> (v); };

    for (const auto& c : cases)
    {
        ASSERT_NE (c.texture, nullptr) << c.name;

        for (auto pyramid : { TexturePyramid::plain, TexturePyramid::spectral })
            for (int level = -1; level <= static_cast<int> (c.texture->levels.size()); ++level)
                for (const auto& region : regions)
                {
                    // The view holds what depends on the level and the region, so one view serves
                    // the whole list of positions. Levels run from -1 to one past the last, so
                    // views of levels that do not exist are read as well.
                    const auto view = viewTextureLevel (*c.texture, pyramid, level, region[0], region[1]);
                    std::vector<double> positions (std::begin (specials), std::end (specials));

                    // A sweep over and past the region, through the seam fade.
                    for (int i = -50; i <= 1050; ++i)
                        positions.push_back (i / 1000.0 + 1.0e-4);

                    for (const auto p : positions)
                        for (int ahead : { 0, 16, -16 })
                        {
                            // The readers being compared with take no such argument, so all three
                            // values of ahead have to give the same samples.
                            const auto frame = readTextureFrame (view, p, ahead);
                            const auto left = readTextureLevel (*c.texture, pyramid, level, 0, p, region[0], region[1]);
                            const auto right = readTextureLevel (*c.texture, pyramid, level, 1, p, region[0], region[1]);
                            ASSERT_EQ (bits (frame.first), bits (left)) << c.name << " level " << level << " at " << p;
                            ASSERT_EQ (bits (frame.second), bits (right)) << c.name << " level " << level << " at " << p;
                        }
                }
    }
}

TEST (ShepardTexture, PairReadsGiveExactlyTheFrameReadsOfEachPosition)
{
    // Two positions read at once must each give exactly their own frame,
    // whichever way the pair is made up: both inside the loop, one or both
    // wrapped once or far out, in the seam fade, not finite, or of a
    // circular level, in either lane.
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        const char* name;
        std::shared_ptr<const ShepardTexture> texture;
    };

    const Case cases[] = {
        { "noise", plainTexture (noiseSource (2, 6000, 0.5f)) },
        { "circular noise", plainTexture (noiseSource (1, 6000, 0.5f), true) },
        { "ramp", rampTexture (1001, false) },
        { "short ramp", rampTexture (5, false) },
        { "too short", rampTexture (3, false) },
    };

    // The last region's width, 1.0e308 minus -1.0e308, overflows to infinity although both of its
    // ends are finite.
    const double regions[][2] = { { 0.0, 1.0 }, { 0.2, 0.6 }, { 0.7, 0.2 }, { 0.999, 1.0 },
                                  { nan, inf }, { -0.5, 1.5 }, { 0.0, 1.0e308 }, { -1.0e308, 1.0e308 } };
    // The far positions lie many spans away from the region, beyond what a single wrap can bring
    // back. NaN and infinity come with both signs.
    const double specials[] = { 0.0, -0.0, 1.0, -1.0, 0.58, 0.5999, 0.6, 0.61, 2.5, -3.25, 1.0e9, -1.0e9,
                                1.0e12, -1.0e12, 1.0e300, -1.0e-300, nan, -nan, inf, -inf };
    const auto bits = [] (float v) { return std::bit_cast<std::uint32_t> (v); };

    std::vector<double> positions (std::begin (specials), std::end (specials));

    // A sweep over and past the region, through the seam fade.
    for (int i = -60; i <= 1060; ++i)
        positions.push_back (i / 1000.0 + 3.0e-4);

    const auto n = positions.size();

    for (const auto& c : cases)
    {
        ASSERT_NE (c.texture, nullptr) << c.name;

        for (int level = -1; level <= static_cast<int> (c.texture->levels.size()); ++level)
            for (const auto& region : regions)
            {
                const auto view = viewTextureLevel (*c.texture, TexturePyramid::plain, level, region[0], region[1]);

                // Each position beside itself, a neighbour of the sweep and
                // one from across the list, in both lanes.
                for (size_t i = 0; i < n; ++i)
                    for (const auto j : { i, (i + 1) % n, (7 * i + 3) % n })
                        for (int ahead : { 0, 16, -16 })
                        {
                            // Position 0 is paired with entries 0, 1 and 3, and position 100 with
                            // 100, 101 and 703. This puts ordinary positions beside special ones,
                            // where a shortcut taken for one lane could disturb the other.
                            const std::array<double, 2> pair { positions[i], positions[j] };
                            const auto frames = readTextureFramePair (view, pair, ahead);

                            for (size_t g = 0; g < 2; ++g)
                            {
                                const auto frame = readTextureFrame (view, pair[g], ahead);
                                // The four results are ordered left and right of the first
                                // position, then left and right of the second, so lane g starts at
                                // 2 * g.
                                ASSERT_EQ (bits (frames[2 * g]), bits (frame.first))
                                    << c.name << " level " << level << " region " << region[0] << ".." << region[1]
                                    << " lane " << g << " at " << pair[0] << ", " << pair[1];
                                ASSERT_EQ (bits (frames[2 * g + 1]), bits (frame.second))
                                    << c.name << " level " << level << " region " << region[0] << ".." << region[1]
                                    << " lane " << g << " at " << pair[0] << ", " << pair[1];
                            }
                        }
            }
    }
}

TEST (ShepardTexture, CircularSpectralPyramidCopiesThePlainOne)
{
    std::atomic<float> progress { 0.0f };
    // A circular source gets its spectral levels as exact copies of the plain ones, and progress
    // still has to arrive at 1 so that a caller waiting for it is not left hanging.
    const auto texture = prepareShepardTexture (noiseSource (2, 5000, 0.4f), nullptr, &progress, true, true, true);
    ASSERT_NE (texture, nullptr);
    ASSERT_EQ (texture->spectralLevels.size(), texture->levels.size());

    for (size_t k = 0; k < texture->levels.size(); ++k)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < texture->levels[k].getNumSamples(); ++i)
                ASSERT_EQ (texture->spectralLevels[k].getSample (c, i), texture->levels[k].getSample (c, i));

    EXPECT_EQ (progress.load(), 1.0f);
}

TEST (ShepardTexture, SpectralPyramidComesFromARenderOfTheSource)
{
    std::atomic<float> progress { 0.0f };
    // 24000 samples at 48 kHz are half a second of a 440 Hz tone.
    const auto source = sineSource (1, 24000, 440.0 / rate);
    const auto texture = prepareShepardTexture (source, nullptr, &progress, true, false, false);
    ASSERT_NE (texture, nullptr);
    EXPECT_EQ (progress.load(), 1.0f);
    ASSERT_FALSE (texture->spectralLevels.empty());

    // The render runs for its 8 s cycle, not the source's half second.
    const auto& level0 = texture->spectralLevels.front();
    // 8 s at 48 kHz are 384000 samples, sixteen times the length of the source. A copy of the
    // plain level would fail here.
    EXPECT_GE (level0.getNumSamples(), static_cast<int> (8.0 * rate));
    EXPECT_EQ (level0.getNumChannels(), 2);
    EXPECT_NEAR (peakOf (level0), 1.0f, 1.0e-5f);

    for (const auto& level : texture->spectralLevels)
        EXPECT_EQ (level.getNumChannels(), 2);
}

TEST (ShepardTexture, CancellingGivesNoTexture)
{
    // The flag is set before the call, so no part of a texture may come back, with or without
    // spectral levels.
    const std::atomic<bool> cancelled { true };
    EXPECT_EQ (prepareShepardTexture (noiseSource (2, 5000, 0.4f), &cancelled, nullptr, false, false, false), nullptr);
    EXPECT_EQ (prepareShepardTexture (noiseSource (2, 5000, 0.4f), &cancelled, nullptr, true, false, true), nullptr);
}

TEST (ShepardTexture, CancellingDuringTheSpectralRenderStopsItsProgress)
{
    std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f };
    std::atomic<bool> finished { false };

    // Cancels from a second thread once progress shows that the preparation is under way. The
    // flags and the progress are atomic because both threads use them at the same time.
    std::thread watcher ([&] {
        // If the preparation ends before progress reaches 0.15, finished is what lets this loop
        // stop. Without it the join below would wait for ever.
        while (! finished.load())
        {
            if (progress.load() >= 0.15f)
            {
                cancel.store (true);
                return;
            }

            std::this_thread::yield();
        }
    });

    // The source is not circular, so the spectral levels have to be rendered and there is work
    // left to interrupt.
    const auto texture = prepareShepardTexture (noiseSource (2, 48000, 0.4f), &cancel, &progress, true, false, false);
    // Has to come before the join, which otherwise waits for a watcher that may still be polling.
    finished.store (true);
    watcher.join();

    ASSERT_TRUE (cancel.load()) << "the render finished before it could be cancelled";
    EXPECT_EQ (texture, nullptr);
    EXPECT_GE (progress.load(), 0.15f);
    // Progress that stays at or below 0.85 shows that the render was abandoned and did not run to
    // its end before the result was dropped.
    EXPECT_LE (progress.load(), 0.85f);
}
} // namespace zunor
