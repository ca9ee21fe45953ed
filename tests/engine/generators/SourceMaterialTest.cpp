/*
 * Checks how source audio becomes material a generator can play: region reading with fold-down, DC
 * removal, reversal and resampling, then the octave pyramid, the windowed-sinc reads, and the
 * table that lets layers share entries. Small helpers build sources in memory and work out the
 * expected values independently. The reading tests pass through readAll or readSourceRegion. The
 * pyramid and sinc tests fill MaterialChannels by hand, so a fault in the reader cannot hide one
 * there. The table tests run the whole chain, and there the order of calls matters, because each
 * lookup depends on the entries added before it.
 */
#include "engine/generators/SourceMaterial.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace zunor
{
namespace
{
    constexpr double pi = 3.14159265358979323846;

    // The buffer length comes from channels[0], so the list must hold at least one channel and the
    // others must have the same length. A shorter one would leave samples unset here.
    SourceAudio makeSource (const std::vector<std::vector<float>>& channels, double rate = 48000.0)
    {
        SourceAudio source;
        source.buffer.setSize (static_cast<int> (channels.size()), static_cast<int> (channels[0].size()));
        source.sampleRate = rate;

        for (std::size_t c = 0; c < channels.size(); ++c)
            for (std::size_t k = 0; k < channels[c].size(); ++k)
                source.buffer.setSample (static_cast<int> (c), static_cast<int> (k), channels[c][k]);

        return source;
    }

    // The tone has amplitude 0.5 and phase 0 at sample 0, the same in each channel. Its RMS over
    // whole periods is 0.5 / sqrt(2), about 0.354, which several tests use as the reference level.
    SourceAudio makeSine (double frequency, double rate, int samples, int channels = 1)
    {
        std::vector<std::vector<float>> data (static_cast<std::size_t> (channels), std::vector<float> (static_cast<std::size_t> (samples)));

        for (auto& channel : data)
            for (std::size_t k = 0; k < channel.size(); ++k)
                channel[k] = static_cast<float> (0.5 * std::sin (2.0 * pi * frequency * static_cast<double> (k) / rate));

        return makeSource (data, rate);
    }

    // Repeats the reader's DC removal on expected values. The sum runs in double to keep rounding
    // small, and x must not be empty because the sum is divided by its size.
    std::vector<float> withoutMean (std::vector<float> x)
    {
        double sum = 0.0;

        for (auto v : x)
            sum += v;

        const auto mean = sum / static_cast<double> (x.size());

        for (auto& v : x)
            v = static_cast<float> (v - mean);

        return x;
    }

    // Reads the whole buffer as the region 0 to getNumSamples(), with the end exclusive. Tests of
    // partial regions call readSourceRegion directly.
    MaterialChannels readAll (const SourceAudio& source, double rate, bool reverse = false, const std::atomic<bool>* cancel = nullptr)
    {
        return readSourceRegion (source, rate, cancel, 0, source.buffer.getNumSamples(), reverse);
    }

    // The range is half-open, and to must be greater than from, since the sum is divided by their
    // difference.
    double rmsOf (const std::vector<float>& x, std::size_t from, std::size_t to)
    {
        double sum = 0.0;

        for (auto k = from; k < to; ++k)
            sum += static_cast<double> (x[k]) * x[k];

        return std::sqrt (sum / static_cast<double> (to - from));
    }
} // namespace

TEST (SourceMaterialTest, EnginesThatReadASource)
{
    // The index is the engine number, so engines 3 and 5 are the two that read no source.
    const bool expected[] = { true, true, true, false, true, false };

    for (std::int32_t engine = 0; engine < 6; ++engine)
        EXPECT_EQ (engineReadsSource (engine), expected[engine]) << engine;
}

TEST (SourceMaterialTest, ChannelsFoldToStereo)
{
    // The four channels differ at each sample, so a wrong pairing changes the result. For example
    // mean(a, c) is { 2, 0, 2, 4 }, whose own mean is 2, so the left channel should come out as {
    // 0, -2, 0, 2 }.
    const std::vector<float> a { 1.0f, 2.0f, 3.0f, 6.0f };
    const std::vector<float> b { -1.0f, 0.5f, 4.0f, 0.0f };
    const std::vector<float> c { 3.0f, -2.0f, 1.0f, 2.0f };
    const std::vector<float> d { 0.0f, 1.0f, -3.0f, 5.0f };

    const auto mean = [] (const std::vector<float>& x, const std::vector<float>& y) {
        std::vector<float> m (x.size());

        for (std::size_t k = 0; k < x.size(); ++k)
            m[k] = (x[k] + y[k]) / 2.0f;

        return m;
    };

    struct Case
    {
        std::vector<std::vector<float>> channels;
        std::vector<float> left, right;
    };

    // Channels 0 and 2 go to the left and 1 and 3 to the right, each side averaged over the
    // channels it received. With three channels the right side holds b alone and is therefore not
    // halved.
    const Case cases[] {
        { { a }, a, a },
        { { a, b }, a, b },
        { { a, b, c }, mean (a, c), b },
        { { a, b, c, d }, mean (a, c), mean (b, d) },
    };

    for (const auto& testCase : cases)
    {
        // Source and render rate are equal, so no conversion runs and samples can be compared one
        // to one.
        const auto material = readAll (makeSource (testCase.channels), 48000.0);
        const auto left = withoutMean (testCase.left);
        const auto right = withoutMean (testCase.right);

        // The lengths are asserted first because the loop below indexes the material by the
        // expected length.
        ASSERT_EQ (material[0].size(), left.size());
        ASSERT_EQ (material[1].size(), right.size());

        for (std::size_t k = 0; k < left.size(); ++k)
        {
            EXPECT_FLOAT_EQ (material[0][k], left[k]) << testCase.channels.size() << " channels, sample " << k;
            EXPECT_FLOAT_EQ (material[1][k], right[k]) << testCase.channels.size() << " channels, sample " << k;
        }
    }
}

TEST (SourceMaterialTest, MonoFillsBothChannelsIdentically)
{
    const auto material = readAll (makeSine (440.0, 48000.0, 5000), 48000.0);
    // Exact vector equality is intended: both sides must come from the same computation. The RMS
    // check then keeps two silent channels from passing.
    EXPECT_EQ (material[0], material[1]);
    EXPECT_GT (rmsOf (material[0], 0, material[0].size()), 0.3);
}

TEST (SourceMaterialTest, ExtremeAndNonFiniteSamplesAreGuarded)
{
    const auto inf = std::numeric_limits<float>::infinity();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto material = readAll (makeSource ({ { 100.0f, nan, inf, -inf, -50.0f, 0.0f } }), 48000.0);

    // Read as 16, 0, 0, 0, -16, 0; the mean (0) is removed.
    const float expected[] = { 16.0f, 0.0f, 0.0f, 0.0f, -16.0f, 0.0f };

    for (std::size_t k = 0; k < 6; ++k)
    {
        EXPECT_TRUE (std::isfinite (material[0][k]));
        EXPECT_FLOAT_EQ (material[0][k], expected[k]) << k;
    }

    // The limit applies before the mean is taken: the samples read as 16, 0, 0, 0 with mean 4,
    // which leaves 12, -4, -4, -4. A mean taken over the raw values would be 25 or not a number.
    const auto offset = readAll (makeSource ({ { 100.0f, nan, 0.0f, 0.0f } }), 48000.0);
    const float shifted[] = { 12.0f, -4.0f, -4.0f, -4.0f };

    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ (offset[0][k], shifted[k]) << k;
}

TEST (SourceMaterialTest, DcIsRemovedAndReverseReadsBackwards)
{
    const auto source = makeSource ({ { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f }, { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f } });
    // The region 1 to 4 holds 2, 3, 4 with mean 3, giving -1, 0, 1. Reversal changes only the
    // order, not which samples are read. The constant second channel must become exactly zero.
    const auto forwards = readSourceRegion (source, 48000.0, nullptr, 1, 4, false);
    const auto backwards = readSourceRegion (source, 48000.0, nullptr, 1, 4, true);

    const std::vector<float> expectedForwards { -1.0f, 0.0f, 1.0f };
    const std::vector<float> expectedBackwards { 1.0f, 0.0f, -1.0f };
    EXPECT_EQ (forwards[0], expectedForwards);
    EXPECT_EQ (backwards[0], expectedBackwards);
    EXPECT_EQ (forwards[1], std::vector<float> (3, 0.0f));
}

TEST (SourceMaterialTest, RatesWithin10MilliHertzAreNotConverted)
{
    const auto reference = readAll (makeSine (1000.0, 48000.0, 4801), 48000.0);

    // The samples are the same for each rate and only the declared rate changes, so a difference
    // in the output can come from the conversion alone.
    const auto atRate = [] (double rate) {
        auto source = makeSine (1000.0, 48000.0, 4801);
        source.sampleRate = rate;
        return readAll (source, 48000.0);
    };

    for (const auto rate : { 48000.005, 47999.995 })
        EXPECT_EQ (atRate (rate)[0], reference[0]) << rate;

    // Just outside the window the sinc conversion runs: same length, other samples.
    const auto converted = atRate (48000.02);
    // The length stays 4801 because 4801 * 48000 / 48000.02 is about 4800.998 and rounds back up.
    // Only the sample values can show that a conversion took place.
    EXPECT_EQ (converted[0].size(), reference[0].size());
    EXPECT_NE (converted[0], reference[0]);
}

TEST (SourceMaterialTest, OtherRatesAreResampledToTheRenderRate)
{
    struct Case
    {
        double sourceRate, renderRate;
        int samples;
    };

    // The pairs cover a mild rise, a halving, a 24-fold rise and a 24-fold fall. The last gives
    // 19203 / 24 = 800.125, so 800 samples.
    const Case cases[] { { 44100.0, 48000.0, 44100 }, { 96000.0, 48000.0, 9601 }, { 8000.0, 192000.0, 1001 }, { 192000.0, 8000.0, 19203 } };

    for (const auto& c : cases)
    {
        const auto material = readAll (makeSine (300.0, c.sourceRate, c.samples, 2), c.renderRate);
        // The rounding mode matters: 9601 samples at 96 kHz come to 4800.5 at 48 kHz, and
        // nearbyint takes the even neighbour 4800 in the default mode, where std::round would give
        // 4801.
        const auto expectedLength = static_cast<std::size_t> (std::nearbyint (c.samples * c.renderRate / c.sourceRate));
        ASSERT_EQ (material[0].size(), expectedLength) << c.sourceRate << " -> " << c.renderRate;
        ASSERT_EQ (material[1].size(), expectedLength);

        // Away from the ends the tone comes out at the same pitch and level.
        const auto margin = expectedLength / 8;
        // An eighth of the output is skipped at each end, where the filter reaches past the
        // material. For 800 samples, indices 100 to 699 are compared.
        double worst = 0.0;

        for (auto k = margin; k < expectedLength - margin; ++k)
        {
            // The ideal tone has no offset in k, so a delay added by the resampler would count as
            // an error too.
            const auto ideal = 0.5 * std::sin (2.0 * pi * 300.0 * static_cast<double> (k) / c.renderRate);
            worst = std::max (worst, std::abs (material[0][k] - ideal));
        }

        // The tolerance also has to absorb the removed mean. The 1001 samples at 8 kHz span about
        // 37.5 periods, so their mean is about 0.004 and the result is shifted by that much.
        EXPECT_LT (worst, 0.01) << c.sourceRate << " -> " << c.renderRate;
    }
}

TEST (SourceMaterialTest, DownsamplingRemovesWhatTheNewRateCannotHold)
{
    // 30 kHz cannot exist at 48 kHz; it must not fold down to 18 kHz.
    const auto material = readAll (makeSine (30000.0, 96000.0, 9600), 48000.0);
    ASSERT_EQ (material[0].size(), 4800u);
    // The tone had an RMS of about 0.354, so less than 0.01 means a drop of roughly 31 dB. The
    // first and last 600 samples are left out to avoid the filter's ends.
    EXPECT_LT (rmsOf (material[0], 600, 4200), 0.01);

    // The counterpart: 12 kHz lies below the new Nyquist frequency of 24 kHz and must keep its
    // level. Without it a filter that removed everything would pass.
    const auto passed = readAll (makeSine (12000.0, 96000.0, 9600), 48000.0);
    EXPECT_NEAR (rmsOf (passed[0], 600, 4200), 0.5 / std::sqrt (2.0), 0.01);
}

TEST (SourceMaterialTest, CancelGivesEmptyChannels)
{
    const std::atomic<bool> cancel { true };

    // One rate needs no conversion and the other does, so both paths have to notice the flag. It
    // is set before the call, and the result must be empty channels rather than a partial read.
    for (const auto rate : { 48000.0, 44100.0 })
    {
        const auto material = readAll (makeSine (440.0, rate, 20000), 48000.0, false, &cancel);
        EXPECT_TRUE (material[0].empty()) << rate;
        EXPECT_TRUE (material[1].empty()) << rate;
    }
}

TEST (SourceMaterialTest, TrimRanges)
{
    struct Case
    {
        // The range start to end is half-open and in samples, while the trims are fractions of n.
        std::int32_t n;
        float trimStart, trimEnd;
        std::int32_t start, end;
    };

    // At least one sample must remain. An end at or before the start is moved to start + 1, as in
    // 0.2 and 0.0 giving 200 and 201, and a start at 1.0 is held at n - 1 = 999. Otherwise
    // positions round to samples: 123.4 gives 123 and 567.8 gives 568.
    const Case cases[] {
        { 1000, 0.5f, 0.5f, 500, 501 },
        { 1000, 0.0f, 0.0f, 0, 1 },
        { 1000, 0.2f, 0.0f, 200, 201 },
        { 1000, 1.0f, 1.0f, 999, 1000 },
        { 1000, 0.0f, 1.0f, 0, 1000 },
        { 1000, 0.1234f, 0.5678f, 123, 568 },
        { 1, 0.0f, 1.0f, 0, 1 },
    };

    for (const auto& c : cases)
    {
        const auto [start, end] = sourceTrimRange (c.n, c.trimStart, c.trimEnd);
        EXPECT_EQ (start, c.start) << c.trimStart << ".." << c.trimEnd;
        EXPECT_EQ (end, c.end) << c.trimStart << ".." << c.trimEnd;
    }
}

TEST (SourceMaterialTest, MirroredReads)
{
    const std::vector<float> x { 0.0f, 1.0f, 2.0f };
    // Each sample equals its index, so the expected value is the folded position itself. With
    // three samples the pattern repeats after 2 * (3 - 1) = 4: 8.5 folds to 0.5, and 3.0 folds to
    // 1.0 without repeating the end sample 2. Negative positions fold about 0, so -4.5 reads as
    // 4.5 and then 0.5.
    const std::pair<double, float> cases[] { { 0.0, 0.0f }, { 2.0, 2.0f }, { 3.0, 1.0f }, { 4.0, 0.0f }, { -1.0, 1.0f },
                                             { 0.25, 0.25f }, { 2.5, 1.5f }, { 8.5, 0.5f }, { -4.5, 0.5f } };

    for (const auto& [position, value] : cases)
        EXPECT_FLOAT_EQ (readMirrored (x, position), value) << position;

    // These inputs have no usable period: an empty vector gives 0, a single sample answers for any
    // position because its period would be 0, and a position that is not a number reads as
    // silence.
    EXPECT_EQ (readMirrored ({}, 3.0), 0.0f);
    EXPECT_EQ (readMirrored ({ 0.7f }, 12.5), 0.7f);
    EXPECT_EQ (readMirrored (x, std::numeric_limits<double>::quiet_NaN()), 0.0f);
}

TEST (SourceMaterialTest, PyramidLengths)
{
    struct Case
    {
        std::size_t length;
        bool fine;
        std::vector<std::size_t> lengths;
    };

    // Each level has half the length of the one before, rounded up, as in 5 to 3. A fine pyramid
    // goes down to one sample unless it first reaches 16 levels, which is why 100000 ends at 4. A
    // coarse one halves 63 but not 32, and stops at 10 levels, which is why it ends at 196.
    const Case cases[] {
        { 10, true, { 10, 5, 3, 2, 1 } },
        { 10, false, { 10 } },
        { 1, true, { 1 } },
        { 1000, false, { 1000, 500, 250, 125, 63, 32 } },
        { 100000, false, { 100000, 50000, 25000, 12500, 6250, 3125, 1563, 782, 391, 196 } },
        { 100000, true, { 100000, 50000, 25000, 12500, 6250, 3125, 1563, 782, 391, 196, 98, 49, 25, 13, 7, 4 } },
    };

    for (const auto& c : cases)
    {
        // The two channels hold different constants, so swapped or mixed channels would show in
        // the values below.
        MaterialChannels material;
        material[0].assign (c.length, 0.25f);
        material[1].assign (c.length, -0.5f);

        const auto levels = buildSourceLevels (material, nullptr, c.fine);
        ASSERT_EQ (levels.levels.size(), c.lengths.size()) << c.length << (c.fine ? " fine" : " coarse");
        EXPECT_EQ (levels.levels[0], material);

        for (std::size_t l = 0; l < c.lengths.size(); ++l)
        {
            const auto& level = levels.levels[l];
            // Both channel lengths are asserted because the loop below indexes level[1] by the
            // size of level[0].
            ASSERT_EQ (level[0].size(), c.lengths[l]) << "level " << l;
            ASSERT_EQ (level[1].size(), c.lengths[l]) << "level " << l;

            // The filter is normalised: a constant passes unchanged.
            for (std::size_t k = 0; k < level[0].size(); ++k)
            {
                ASSERT_NEAR (level[0][k], 0.25f, 1.0e-6f);
                ASSERT_NEAR (level[1][k], -0.5f, 1.0e-6f);
            }
        }
    }
}

TEST (SourceMaterialTest, PyramidLevelsAreBandLimited)
{
    // Near Nyquist at level 0; must not survive into level 1.
    MaterialChannels material;
    material[0].resize (4096);

    // The tone runs at 0.4 cycles per sample, while level 1 can hold only 0.25 of them. Without a
    // filter before the halving it would fold to 0.2 cycles per level 1 sample and be heard as a
    // false tone.
    for (std::size_t k = 0; k < material[0].size(); ++k)
        material[0][k] = static_cast<float> (0.5 * std::sin (2.0 * pi * 0.4 * static_cast<double> (k)));

    material[1] = material[0];

    const auto levels = buildSourceLevels (material, nullptr, true);
    ASSERT_GE (levels.levels.size(), 2u);
    // Level 1 has 2048 samples, so the range 100 to 1948 leaves out 100 at each end, where the
    // filter meets the border.
    EXPECT_LT (rmsOf (levels.levels[1][0], 100, 1948), 0.01);
}

TEST (SourceMaterialTest, CancelledPyramidKeepsFinishedLevels)
{
    MaterialChannels material;
    material[0].assign (5000, 0.1f);
    material[1].assign (5000, 0.1f);

    // Uncancelled, 5000 samples would give more than one level. With the flag already set only
    // level 0 remains, a copy of the material, so a caller still has something to read.
    const std::atomic<bool> cancel { true };
    const auto levels = buildSourceLevels (material, &cancel, true);
    ASSERT_EQ (levels.levels.size(), 1u);
    EXPECT_EQ (levels.levels[0], material);
}

TEST (SourceMaterialTest, SincTableRowsAreNormalisedAndShared)
{
    const auto& table = SincTable::get();

    // Variants 0 and 64 and phases 0 and 256 are used as the outermost rows, with one row between
    // them in each direction.
    for (const auto variant : { 0, 31, 64 })
    {
        for (const auto phase : { 0, 128, 256 })
        {
            const auto* row = table.row (variant, phase);
            double sum = 0.0;

            for (int tap = 0; tap < SincTable::taps; ++tap)
                sum += row[tap];

            // A row that sums to 1 passes a constant signal unchanged, whatever the fraction of
            // the read position.
            EXPECT_NEAR (sum, 1.0, 1.0e-5) << variant << "/" << phase;
        }
    }

    // Phase 0 centres on tap 31, phase 256 on tap 32.
    EXPECT_GT (table.row (0, 0)[31], table.row (0, 0)[32]);
    EXPECT_GT (table.row (0, 256)[32], table.row (0, 256)[31]);

    // A row's step is the float difference to the next phase's row, bit for
    // bit, so reads through the steps give what reads of both rows gave.
    for (const auto variant : { 0, 17, 64 })
    {
        for (const auto phase : { 0, 99, 255 })
        {
            const auto* row = table.row (variant, phase);
            // Phase 256 has a row of its own, so phase 255 also has a successor to take the
            // difference to.
            const auto* next = table.row (variant, phase + 1);
            const auto* step = table.step (variant, phase);

            // Comparing bits is stricter than comparing values, since it also tells -0 from +0.
            for (int tap = 0; tap < SincTable::taps; ++tap)
                EXPECT_EQ (std::bit_cast<std::uint32_t> (step[tap]), std::bit_cast<std::uint32_t> (next[tap] - row[tap]))
                    << variant << "/" << phase << "/" << tap;
        }
    }

    std::vector<const SincTable*> seen (8, nullptr);
    std::vector<std::thread> threads;

    // The vector already has its final size, and each thread writes only its own slot, so no lock
    // is needed. The index t is captured by value because the loop goes on changing it.
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back ([&seen, t] { seen[t] = &SincTable::get(); });

    for (auto& thread : threads)
        thread.join();

    for (const auto* pointer : seen)
        EXPECT_EQ (pointer, &table);
}

TEST (SourceMaterialTest, LevelReadsPickAndBlendOctaves)
{
    MaterialChannels material;
    material[0].resize (2000);

    // The tone has a period of 100 samples, slow enough to survive in the first few octaves. That
    // makes the ideal value at a position known whichever level is read.
    for (std::size_t k = 0; k < material[0].size(); ++k)
        material[0][k] = static_cast<float> (0.5 * std::sin (2.0 * pi * 0.01 * static_cast<double> (k)));

    material[1] = material[0];
    for (auto& v : material[1])
        v = -v;

    SourceLevels levels = buildSourceLevels (material, nullptr, true);
    const auto& table = SincTable::get();
    const auto position = 700.3;

    const auto alone = levels.read (position, 1.0);
    const auto level0 = readLevelSinc (levels.levels[0], position, 1.0, table);
    // At ratio 1 only level 0 contributes, so the result must equal the direct read exactly and
    // not just closely.
    EXPECT_EQ (alone, level0);
    EXPECT_NEAR (alone.first, 0.5 * std::sin (2.0 * pi * 0.01 * position), 2.0e-3);
    EXPECT_FLOAT_EQ (alone.second, -alone.first);

    const auto ratio = 1.9;
    // The next octave fades in over the last 0.18 of an octave. For ratio 1.9, log2 is about
    // 0.926, so w = (0.926 - 0.82) / 0.18, about 0.59. The check that follows makes sure the
    // chosen ratio really lies inside the fade.
    const auto w = static_cast<float> ((std::log2 (ratio) - 0.82) / 0.18);
    EXPECT_NEAR (w, 0.59f, 0.01f);
    const auto low = readLevelSinc (levels.levels[0], position, ratio, table);
    // Level 1 holds half as many samples, so position and ratio are both halved: position 350.15
    // and ratio 0.95 address the same moment at the same speed.
    const auto high = readLevelSinc (levels.levels[1], position / 2.0, ratio / 2.0, table);
    const auto blended = levels.read (position, ratio);
    EXPECT_NEAR (blended.first, low.first + (high.first - low.first) * w, 1.0e-6f);

    // A slow tone reads at its place from any octave.
    for (const auto speed : { 0.5, 2.0, 3.0, 5.0 })
        EXPECT_NEAR (levels.read (position, speed).first, 0.5 * std::sin (2.0 * pi * 0.01 * position), 0.02) << speed;

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const StereoSample silence { 0.0f, 0.0f };

    // None of these ratios has a usable octave, so the read must answer with silence instead of
    // deriving a level index from them.
    for (const auto bad : { 0.0, -1.0, nan, std::numeric_limits<double>::infinity() })
        EXPECT_EQ (levels.read (position, bad), silence) << bad;

    EXPECT_EQ (levels.read (nan, 1.0), silence);
    EXPECT_EQ (SourceLevels {}.read (position, 1.0), silence);
}

TEST (SourceMaterialTest, LevelReadsMirrorAtTheEnds)
{
    MaterialChannels level;
    // A ramp has a different value at each index, so a read mirrored about the wrong sample cannot
    // give the right result by chance.
    level[0] = { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
    level[1] = level[0];
    const auto& table = SincTable::get();

    // Position -p reads as p; n - 1 + p reads as n - 1 - p.
    EXPECT_EQ (readLevelSinc (level, -2.25, 1.0, table), readLevelSinc (level, 2.25, 1.0, table));
    // The last index is 7, so 9.5 lies 2.5 beyond it and reads as 7 - 2.5 = 4.5.
    EXPECT_EQ (readLevelSinc (level, 9.5, 1.0, table), readLevelSinc (level, 4.5, 1.0, table));

    MaterialChannels single;
    single[0] = { 0.3f };
    single[1] = { -0.2f };
    // A single sample has nothing to mirror or filter, so position and ratio must make no
    // difference and the sample comes back exactly.
    EXPECT_EQ (readLevelSinc (single, 17.0, 4.0, table), (StereoSample { 0.3f, -0.2f }));
    EXPECT_EQ (readLevelSinc (MaterialChannels {}, 1.0, 1.0, table), (StereoSample { 0.0f, 0.0f }));
}

// Near the ends the window's samples come through the mirror; read from a
// copy padded with those mirrored samples, where the same window lies inside,
// every read must give the same bits.
TEST (SourceMaterialTest, LevelReadsAtTheEndsMatchReadsOfAMirrorPaddedCopy)
{
    constexpr std::int64_t n = 300;
    // The padding must cover the window's reach on each side, so that reads from the copy need no
    // mirroring themselves. It is shorter than n, so one reflection is enough to fill it.
    constexpr std::int64_t pad = 64;
    MaterialChannels level;
    // A fixed seed gives the same noise on each run. It must not be 0, because the shift and xor
    // steps below would then produce only zeros.
    std::uint32_t seed = 7419u;

    for (auto& channel : level)
    {
        channel.resize (static_cast<std::size_t> (n));

        for (auto& v : channel)
        {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            // The top 24 bits fit a float exactly. Scaling by 2^-23 and subtracting 1 gives values
            // from -1 up to but not including 1.
            v = static_cast<float> (seed >> 8) * 0x1.0p-23f - 1.0f;
        }
    }

    MaterialChannels padded;

    for (std::size_t c = 0; c < 2; ++c)
    {
        for (std::int64_t j = -pad; j < n + pad; ++j)
        {
            // The reflection does not repeat the end samples: j = -3 takes sample 3, and j = 302
            // takes 2 * 299 - 302 = 296. Index j of the level ends up at j + pad in the copy.
            const auto k = j < 0 ? -j : (j > n - 1 ? 2 * (n - 1) - j : j);
            padded[c].push_back (level[c][static_cast<std::size_t> (k)]);
        }
    }

    const auto& table = SincTable::get();

    // Fractions a float position holds exactly, so both reads take the same phase.
    for (const auto fraction : { 0.0, 0.25, 0.7109375 })
    {
        for (const auto ratio : { 1.0, 1.6, 3.0 })
        {
            // Positions near the ends, where the window crosses the border, are taken one by one.
            // The middle needs only a few, so it advances by 37. The loop ends at n - 2, so that
            // adding a fraction stays below the last sample.
            for (std::int64_t g = 0; g < n - 1; g += (g < 40 || g > n - 42) ? 1 : 37)
            {
                const auto q = static_cast<double> (g) + fraction;
                EXPECT_EQ (readLevelSinc (level, q, ratio, table), readLevelSinc (padded, q + pad, ratio, table))
                    << "position " << q << " ratio " << ratio;
            }
        }
    }
}

TEST (SourceMaterialTest, LayersShareEntriesWhenTheirMaterialIsTheSame)
{
    // The two sources hold equal samples but are separate objects, which shows later that the
    // table identifies a source by its object and not by its content.
    const auto source = makeSine (220.0, 48000.0, 24000, 2);
    const auto other = makeSine (220.0, 48000.0, 24000, 2);

    LayerSettings first;
    first.trimStart = 0.1f;
    first.trimEnd = 0.9f;
    auto second = first;
    // This is the only difference between first and second. While sustain is off it must not split
    // the entry.
    second.sustainLoopMs = 40.0f;

    SourceMaterialTable table;
    // Starts at a value no lookup here returns, so reading 0 afterwards proves that findOrAdd
    // wrote it.
    std::size_t index = 99;
    ASSERT_EQ (table.findOrAdd (source, first, 48000.0, nullptr, index), SourceMaterialLookup::added);
    EXPECT_EQ (index, 0u);
    EXPECT_EQ (table.findOrAdd (source, second, 48000.0, nullptr, index), SourceMaterialLookup::found);
    EXPECT_EQ (index, 0u);

    // Another object with the same samples, another trim or the reverse flag make new entries.
    EXPECT_EQ (table.findOrAdd (other, first, 48000.0, nullptr, index), SourceMaterialLookup::added);
    EXPECT_EQ (index, 1u);
    auto trimmed = first;
    trimmed.trimEnd = 0.8f;
    EXPECT_EQ (table.findOrAdd (source, trimmed, 48000.0, nullptr, index), SourceMaterialLookup::added);
    auto reversed = first;
    reversed.reverse = true;
    EXPECT_EQ (table.findOrAdd (source, reversed, 48000.0, nullptr, index), SourceMaterialLookup::added);
    // The four entries are the first trim of source, the same trim of other, the shorter trim and
    // the reversed read.
    EXPECT_EQ (table.entries.size(), 4u);

    const auto& entry = table.entries[0];
    // 24000 samples trimmed to 0.1 and 0.9 run from 2400 to 21600, which leaves 19200. At 220 Hz
    // these are 88 whole periods, so the RMS comes out at 0.5 / sqrt(2).
    EXPECT_EQ (entry.startSample, 2400);
    EXPECT_EQ (entry.endSample, 21600);
    EXPECT_EQ (entry.channels[0].size(), 19200u);
    EXPECT_NEAR (entry.rms, 0.5 / std::sqrt (2.0), 1.0e-3);
    // A lookup does not build pyramids. They stay empty until sourceLevelsFor asks for one.
    EXPECT_TRUE (entry.coarseLevels.empty());
    EXPECT_TRUE (entry.fineLevels.empty());

    // With sustain on, the loop length becomes part of the key.
    first.sustainEnabled = true;
    second.sustainEnabled = true;
    ASSERT_EQ (table.findOrAdd (source, first, 48000.0, nullptr, index), SourceMaterialLookup::added);
    // Kept aside because the next lookup overwrites index.
    const auto sustainedIndex = index;
    ASSERT_EQ (table.findOrAdd (source, second, 48000.0, nullptr, index), SourceMaterialLookup::added);
    EXPECT_NE (index, sustainedIndex);
    EXPECT_EQ (table.findOrAdd (source, first, 48000.0, nullptr, index), SourceMaterialLookup::found);
    EXPECT_EQ (index, sustainedIndex);

    // A sustained entry plays the shorter looped region, kept under the trim key.
    const auto& sustained = table.entries[sustainedIndex];
    EXPECT_EQ (sustained.startSample, 2400);
    EXPECT_LT (sustained.channels[0].size(), 19200u);
    EXPECT_GT (sustained.rms, 0.1);

    // An unsound sustain value never matches, not even itself.
    auto unsound = first;
    unsound.sustainLevelling = std::numeric_limits<float>::quiet_NaN();
    // The source, the trim range and the other settings are those of the entry, so only the value
    // that is not a number can cause the mismatch.
    EXPECT_FALSE (sourceMaterialMatches (table.entries[sustainedIndex], source, unsound, 2400, 21600));
}

TEST (SourceMaterialTest, SilentSustainFailsAndCancelAppendsNothing)
{
    const auto silent = makeSource ({ std::vector<float> (4800, 0.0f) });
    LayerSettings layer;
    layer.sustainEnabled = true;

    SourceMaterialTable table;
    std::size_t index = 0;
    EXPECT_EQ (table.findOrAdd (silent, layer, 48000.0, nullptr, index), SourceMaterialLookup::sustainFailed);

    // Without sustain silence is read; the render then skips the layer for its RMS.
    layer.sustainEnabled = false;
    ASSERT_EQ (table.findOrAdd (silent, layer, 48000.0, nullptr, index), SourceMaterialLookup::added);
    EXPECT_LT (table.entries[index].rms, 1.0e-8);

    const std::atomic<bool> cancel { true };
    // A source the table has not seen, so the lookup cannot end early with found. Its rate also
    // differs from the render rate, so a conversion would be needed.
    const auto tone = makeSine (300.0, 44100.0, 4410);
    EXPECT_EQ (table.findOrAdd (tone, layer, 48000.0, &cancel, index), SourceMaterialLookup::cancelled);
    // The one entry is the silent read without sustain. Neither the failed sustain nor the
    // cancelled read may leave anything behind.
    EXPECT_EQ (table.entries.size(), 1u);
}

TEST (SourceMaterialTest, PyramidsAreBuiltOncePerVariant)
{
    SourceMaterialEntry entry;
    entry.channels[0].assign (1000, 0.2f);
    entry.channels[1].assign (1000, 0.2f);

    // The second argument selects the pyramid: 2 and 3 share the fine one, and 1 uses the coarse
    // one. Each is stored in the entry on first use, so the entry has to be modifiable.
    const auto& fine = sourceLevelsFor (entry, 2, nullptr);
    EXPECT_EQ (&fine, &entry.fineLevels);
    // Halving 1000 down to 1 gives 11 levels. The coarse pyramid below stops at 32 and has 6.
    EXPECT_EQ (fine.levels.size(), 11u);
    EXPECT_TRUE (entry.coarseLevels.empty());

    // The sample address is remembered because an unchanged address on the next call shows that
    // the stored pyramid was returned and not built again.
    const auto* firstLevel = entry.fineLevels.levels[0][0].data();
    EXPECT_EQ (sourceLevelsFor (entry, 3, nullptr).levels[0][0].data(), firstLevel);

    const auto& coarse = sourceLevelsFor (entry, 1, nullptr);
    EXPECT_EQ (&coarse, &entry.coarseLevels);
    EXPECT_EQ (coarse.levels.size(), 6u);
}
} // namespace zunor
