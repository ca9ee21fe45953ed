/*
 * Tests a reader that changes pitch by a ratio and speed by a stretch, building its output from
 * overlapping windowed frames placed every 512 indices. Generated sines go in, and the output is
 * judged by sample error, level or zero crossings, while the count of synthesised hops shows
 * whether a stream went on or restarted. A reader keeps state from one read to the next, so
 * comparisons mostly start with a new one. Two tests share a table of streams: one compares runs
 * with single reads bit for bit, the other compares single reads with stored values.
 */
#include "processor/playback/PitchTimeReader.h"

#include "PitchTimeReaderReference.h"
#include "support/AllocationCounter.h"
#include "support/SameBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace zunor
{
namespace
{
constexpr double rate = 48000.0;
constexpr double pi = juce::MathConstants<double>::pi;

using Frames = std::vector<std::array<float, 2>>;

// One channel for each frequency, so amplitudes needs at least as many entries. Every tone starts
// at phase 0, which lets a test compute the expected sample at any index.
juce::AudioBuffer<float> sines (std::vector<double> frequencies, std::vector<float> amplitudes, int length,
                                double sampleRate = rate)
{
    juce::AudioBuffer<float> buffer (static_cast<int> (frequencies.size()), length);

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, amplitudes[(size_t) c] * static_cast<float> (std::sin (2.0 * pi * frequencies[(size_t) c] * i / sampleRate)));

    return buffer;
}

// The reader is passed in and keeps its state: a second span that starts where the last one ended,
// with the same ratio and stretch, continues the stream, and any other start is a break.
Frames readSpan (PitchTimeReader& reader, const PitchTimeReader::Source& source, std::int64_t from, int count,
                 float ratio, double stretch = 1.0, double deviceRate = rate)
{
    Frames frames;
    frames.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
        frames.push_back (reader.read (from + i, ratio, stretch, deviceRate, source));

    return frames;
}

// Upward zero crossings of one channel: a frequency check.
int risingCrossings (const Frames& frames, int channel, size_t from = 0)
{
    int count = 0;

    // Needs a negative sample followed by one at or above zero, so a sample that lands exactly on
    // zero counts once and silence counts nothing. Over one second the count is the frequency in
    // hertz, give or take one for the phase.
    for (size_t i = from + 1; i < frames.size(); ++i)
        if (frames[i - 1][(size_t) channel] < 0.0f && frames[i][(size_t) channel] >= 0.0f)
            ++count;

    return count;
}

// A steady sine of amplitude a gives a / sqrt(2), about 0.354 for 0.5. There must be at least one
// frame after from, as the sum is divided by their number.
float rms (const Frames& frames, int channel, size_t from)
{
    double sum = 0.0;

    for (size_t i = from; i < frames.size(); ++i)
        sum += static_cast<double> (frames[i][(size_t) channel]) * frames[i][(size_t) channel];

    return static_cast<float> (std::sqrt (sum / static_cast<double> (frames.size() - from)));
}

float hann (int j)
{
    // Divided by frameSize and not frameSize - 1, which makes the window periodic: the squares of
    // four copies one hop apart then add up to 1.5 at every index.
    return static_cast<float> (0.5 - 0.5 * std::cos (2.0 * pi * j / PitchTimeReader::frameSize));
}

// The playback resampler table for a device rate: 1024 phases of 32
// raised-cosine-windowed sinc taps, each phase summing to 1.
std::vector<float> resamplerTable (double deviceRate)
{
    std::vector<float> table (1024 * 32);
    // A device slower than 48 kHz lowers the cutoff with its rate: 44100 gives 0.91875 * 0.94,
    // about 0.864. A faster one stays at 0.94.
    const auto cutoff = std::min (deviceRate / 48000.0, 1.0) * 0.94;

    for (int p = 0; p < 1024; ++p)
    {
        double sum = 0.0;

        for (int k = 0; k < 32; ++k)
        {
            // The distance from the read position to the tap, times pi. Tap 15 is the sample at or
            // before the position and p / 1024 the fraction past it: at p = 512, taps 15 and 16
            // lie half a sample to either side.
            const auto g = pi * ((k - 15) - p / 1024.0);
            // At phase 0 the distance of tap 15 is 0 and the quotient would be 0 / 0, so the
            // sinc's limit is used there.
            const auto s = std::abs (g * cutoff) < 1.0e-10 ? cutoff : cutoff * std::sin (g * cutoff) / (g * cutoff);
            // 0.0625 is 1/16, so the window falls to 0 at 16 samples from the centre, as for tap
            // 31 at phase 0.
            const auto tap = static_cast<float> ((0.5 + 0.5 * std::cos (g * 0.0625)) * s);
            table[(size_t) (p * 32 + k)] = tap;
            sum += tap;
        }

        // Dividing by the sum keeps a constant signal at its level whichever phase is used.
        for (int k = 0; k < 32; ++k)
            table[(size_t) (p * 32 + k)] = static_cast<float> (table[(size_t) (p * 32 + k)] / sum);
    }

    return table;
}
// The streams the reader is held to: at pitch, transposed either way, off the
// hop grid, a ratio changing mid-run, jumps, the take's ends, a stretch, a
// ratio that is not a number and a mono source through the resampler.
struct Segment
{
    // May be negative or beyond the end of the material; the stream that reads past both ends
    // starts at -700.
    std::int64_t from;
    int count;
    float ratio;
    double stretch = 1.0;
};

struct Stream
{
    const char* what;
    // Read one after another. The indices jump where a segment does not start at the end of the
    // one before; { 0, 2100 } followed by { 2100, 3000 } changes the ratio alone.
    std::vector<Segment> segments;
    bool monoSource = false;
    double deviceRate = rate;

    // How far the frames may be from the reference's by rounding alone.
    // Where a frame takes in the take's abrupt start, neighbouring bins come
    // within rounding of one another and which is the peak can go either way.
    float fromReference = 1.0e-5f;
};

// The reference test takes its stored values in the order of this table, so adding, removing,
// reordering or resizing a stream shifts the values that all later streams are compared with.
std::vector<Stream> streamTable()
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    // The fields are filled by position, so a row that sets the last one, the distance from the
    // reference, has to spell out the mono flag and the device rate as well.
    return {
        { "at pitch", { { 0, 6000, 1.0f } } },
        { "an octave up", { { 0, 6000, 2.0f } } },
        { "an octave down", { { 0, 6000, 0.5f } } },
        { "an odd ratio off the hop grid", { { 333, 6000, 1.3348398f } } },
        { "the ratio changes mid-run", { { 0, 2100, 2.0f }, { 2100, 3000, 0.75f } } },
        { "the indices jump", { { 0, 1500, 2.0f }, { 4000, 1800, 2.0f }, { 100, 900, 2.0f } } },
        { "before, across and past the end of the take", { { -700, 1400, 1.5f }, { 11000, 3000, 1.5f } }, false, rate, 1.0e-3f },
        { "stretched", { { 0, 5000, 1.25f, 1.3 } } },
        { "a ratio that is not a number", { { 0, 3000, nan } } },
        { "a mono source through the resampler", { { 0, 5000, 0.8f } }, true, 44100.0 },
    };
}

// A stream frame by frame: its indices with the ratio and stretch of each.
struct StreamFrames
{
    // The three lists have equal length and entry i of each describes frame i. The indices are a
    // list of their own because readRun takes a pointer to consecutive ones.
    std::vector<std::int64_t> indices;
    std::vector<float> ratios;
    std::vector<double> stretches;

    static StreamFrames of (const Stream& stream)
    {
        StreamFrames frames;

        for (const auto& segment : stream.segments)
        {
            for (int i = 0; i < segment.count; ++i)
            {
                frames.indices.push_back (segment.from + i);
                frames.ratios.push_back (segment.ratio);
                frames.stretches.push_back (segment.stretch);
            }
        }

        return frames;
    }
};

// What the streams read: two tones in stereo, or one in mono at the render
// rate through the resampler of a 44.1 kHz device.
struct StreamMaterial
{
    // At 12000 frames the material ends inside the segment that reads 3000 frames from 11000,
    // which is how that stream crosses the end of the take.
    juce::AudioBuffer<float> stereo = sines ({ 440.0, 660.0 }, { 0.5f, 0.3f }, 12000);
    juce::AudioBuffer<float> mono = sines ({ 330.0 }, { 0.6f }, 12000);
    std::vector<float> table = resamplerTable (44100.0);

    PitchTimeReader::Source sourceFor (const Stream& stream) const
    {
        // The resampler table is passed as a bare pointer into this object, so the material has to
        // stay alive while the source is in use. The stereo tones are already at the device rate
        // and take no table.
        return stream.monoSource ? PitchTimeReader::Source::of (mono, rate, table.data())
                                 : PitchTimeReader::Source::of (stereo, rate, nullptr);
    }
};

// Left, right, left, … of the stream read one frame at a time.
std::vector<float> readOneAtATime (PitchTimeReader& reader, const Stream& stream, const PitchTimeReader::Source& source)
{
    // The result has the layout that readRun writes, two floats for each frame, so both ways of
    // reading can be compared as whole vectors.
    const auto frames = StreamFrames::of (stream);
    std::vector<float> out;

    for (std::size_t i = 0; i < frames.indices.size(); ++i)
    {
        const auto frame = reader.read (frames.indices[i], frames.ratios[i], frames.stretches[i], stream.deviceRate, source);
        out.insert (out.end(), frame.begin(), frame.end());
    }

    return out;
}
} // namespace

TEST (PitchTimeReaderTest, UnityRatioAndStretchReproduceEachChannel)
{
    const auto audio = sines ({ 440.0, 660.0 }, { 0.5f, 0.3f }, 60000);
    const auto source = PitchTimeReader::Source::of (audio, rate, nullptr);
    PitchTimeReader reader;
    const auto frames = readSpan (reader, source, 0, 50000, 1.0f);

    // Four frames overlap from the fourth hop on.
    constexpr size_t settled = PitchTimeReader::frameSize;
    float worst = 0.0f;

    // With ratio and stretch at 1 the output is the input at the same index, without any delay, so
    // the samples are compared directly.
    for (size_t i = settled; i < frames.size(); ++i)
        for (int c = 0; c < 2; ++c)
            worst = std::max (worst, std::abs (frames[i][(size_t) c] - audio.getSample (c, (int) i)));

    EXPECT_LT (worst, 1.0e-4f);

    // The input is put into the same form as the output so that one crossing counter measures
    // both.
    Frames original;

    for (int i = 0; i < 50000; ++i)
        original.push_back ({ audio.getSample (0, i), audio.getSample (1, i) });

    for (int c = 0; c < 2; ++c)
        EXPECT_NEAR (risingCrossings (frames, c, settled), risingCrossings (original, c, settled), 1) << "channel " << c;
}

TEST (PitchTimeReaderTest, RatioSetsEachChannelsPitchAndStretchLeavesIt)
{
    struct Case
    {
        float ratio;
        double stretch;
        // Equal to the ratio in every row: the rows that change the stretch expect the pitch to
        // stay where it was.
        double pitchFactor;
    };

    const std::vector<Case> cases { { 1.0f, 1.0, 1.0 }, { 2.0f, 1.0, 2.0 }, { 0.5f, 1.0, 0.5 }, { 1.5f, 1.0, 1.5 },
                                    { 1.0f, 2.0, 1.0 }, { 1.0f, 0.5, 1.0 }, { 2.0f, 1.5, 2.0 } };

    // The channels' tones sit in different bins, each the louder one there.
    const std::array<double, 2> frequencies { 440.0, 660.0 };
    const std::array<float, 2> amplitudes { 0.5f, 0.3f };
    // Long enough for the greediest case: 52096 frames read at stretch 2 use about 104000 frames
    // of the source, so the tone never runs out.
    const auto audio = sines ({ frequencies[0], frequencies[1] }, { amplitudes[0], amplitudes[1] }, 200000);
    const auto source = PitchTimeReader::Source::of (audio, rate, nullptr);
    constexpr size_t settled = 4096;
    constexpr int seconds = 1;

    for (const auto& c : cases)
    {
        PitchTimeReader reader;
        const auto frames = readSpan (reader, source, 0, (int) settled + seconds * 48000, c.ratio, c.stretch);

        for (int ch = 0; ch < 2; ++ch)
        {
            // Exactly one second is counted, so the crossings are the pitch in hertz: channel 1 at
            // ratio 1.5 should give 990.
            EXPECT_NEAR (risingCrossings (frames, ch, settled), frequencies[(size_t) ch] * c.pitchFactor * seconds, 2.0)
                << "ratio " << c.ratio << ", stretch " << c.stretch << ", channel " << ch;
            // Moving a tone to another pitch must leave its level as it was.
            EXPECT_NEAR (rms (frames, ch, settled), amplitudes[(size_t) ch] / std::sqrt (2.0f), 0.03f)
                << "ratio " << c.ratio << ", stretch " << c.stretch << ", channel " << ch;
        }
    }
}

TEST (PitchTimeReaderTest, MonoSourceFeedsBothChannels)
{
    const auto audio = sines ({ 440.0 }, { 0.5f }, 60000);
    const auto source = PitchTimeReader::Source::of (audio, rate, nullptr);
    PitchTimeReader reader;
    const auto frames = readSpan (reader, source, 0, 20000, 1.5f);

    // 440 Hz at ratio 1.5 is 660 Hz, which over the 15904 frames counted makes about 219
    // crossings.
    EXPECT_NEAR (risingCrossings (frames, 1, 4096), 660.0 * (20000 - 4096) / rate, 2.0);
    // Exact equality, since a mono source should give both channels the same samples and not
    // merely similar ones.
    EXPECT_TRUE (std::all_of (frames.begin(), frames.end(), [] (const auto& f) { return f[0] == f[1]; }));
}

TEST (PitchTimeReaderTest, StretchReadsTheSourceFasterOrSlower)
{
    // Half a second of tone, so the stretched sound ends at 24000 / stretch.
    constexpr int length = 24000;
    const auto audio = sines ({ 440.0 }, { 0.5f }, length);
    const auto source = PitchTimeReader::Source::of (audio, rate, nullptr);

    for (const auto stretch : { 0.5, 1.0, 1.5, 2.0 })
    {
        // Stretch is the speed of reading, so a larger one makes the sound shorter: 24000 frames
        // last 12000 at stretch 2 and 48000 at 0.5.
        const auto end = static_cast<int> (length / stretch);
        PitchTimeReader reader;
        const auto frames = readSpan (reader, source, 0, end + 9000, 1.0f, stretch);
        // 5000 frames around the middle, clear of the start and of the end even in the shortest
        // case, where they run from 3500 to 8500.
        const Frames middle (frames.begin() + end / 2 - 2500, frames.begin() + end / 2 + 2500);
        // Starts 4000 frames after the end, so that the frames which overlap it have played out.
        // From there on the output must be exactly zero.
        const Frames after (frames.begin() + end + 4000, frames.end());

        EXPECT_NEAR (rms (middle, 0, 0), 0.5f / std::sqrt (2.0f), 0.03f) << "stretch " << stretch;
        EXPECT_NEAR (risingCrossings (middle, 0), 440.0 * 5000 / rate, 2.0) << "stretch " << stretch;
        EXPECT_EQ (rms (after, 0, 0), 0.0f) << "stretch " << stretch;
    }
}

TEST (PitchTimeReaderTest, BinsShiftedPastTheTopAreDropped)
{
    // A tone centred on bin 600: ratio 1.5 moves it to bin 900, ratio 2 to
    // bin 1200, beyond the highest target.
    const auto binHz = rate / PitchTimeReader::frameSize;
    const auto audio = sines ({ 600.0 * binHz }, { 0.5f }, 40000);
    const auto source = PitchTimeReader::Source::of (audio, rate, nullptr);
    constexpr size_t settled = 4096;

    // The shift that still fits is checked for level and pitch, so the near silence below cannot
    // come from a reader that loses all high tones.
    PitchTimeReader within;
    const auto shifted = readSpan (within, source, 0, 30000, 1.5f);
    EXPECT_NEAR (rms (shifted, 0, settled), 0.5f / std::sqrt (2.0f), 0.03f);
    EXPECT_NEAR (risingCrossings (shifted, 0, settled), 900.0 * binHz * (30000.0 - settled) / rate, 3.0);

    PitchTimeReader beyond;
    EXPECT_LT (rms (readSpan (beyond, source, 0, 30000, 2.0f), 0, settled), 1.0e-4f);
}

TEST (PitchTimeReaderTest, ConsecutiveReadsSynthesiseOneHopPer512Frames)
{
    const auto audio = sines ({ 440.0 }, { 0.5f }, 8192);
    const auto source = PitchTimeReader::Source::of (audio, rate, nullptr);
    PitchTimeReader reader;

    for (std::int64_t g = 0; g < 4096; ++g)
    {
        reader.read (g, 1.25f, 1.0, rate, source);
        // Indices 0 to 511 need one hop and index 512 brings the second, which makes eight at
        // 4095. The ratio of 1.25 does not enter into it: hops follow the output index.
        ASSERT_EQ (reader.synthesisedHops(), g / PitchTimeReader::hopSize + 1) << "index " << g;
    }
}

TEST (PitchTimeReaderTest, AnyBreakInTheStreamRestartsOnTheHopGrid)
{
    struct Case
    {
        const char* name;
        std::int64_t index;
        float ratio;
        double stretch;
        // Breaks the stream by a call while the index, ratio and stretch would have continued it.
        bool unprime;
        bool restarts;
    };

    const std::vector<Case> cases { { "next index, same ratio and stretch", 1100, 1.0f, 1.0, false, false },
                                    { "skipped index", 1101, 1.0f, 1.0, false, true },
                                    { "repeated index", 1099, 1.0f, 1.0, false, true },
                                    { "jump back", 200, 1.0f, 1.0, false, true },
                                    { "changed ratio", 1100, 1.5f, 1.0, false, true },
                                    { "changed stretch", 1100, 1.0f, 1.25, false, true },
                                    { "unprimed", 1100, 1.0f, 1.0, true, true } };

    const auto audio = sines ({ 440.0 }, { 0.5f }, 8192);
    const auto source = PitchTimeReader::Source::of (audio, rate, nullptr);

    for (const auto& c : cases)
    {
        PitchTimeReader reader;
        // Leaves the reader expecting index 1100 at ratio 1 and stretch 1. Hops have been made at
        // 0, 512 and 1024.
        readSpan (reader, source, 0, 1100, 1.0f);
        const auto before = reader.synthesisedHops();

        if (c.unprime)
            reader.unprime();

        reader.read (c.index, c.ratio, c.stretch, rate, source);
        // None of the indices is a multiple of 512, so a read that continues the stream adds no
        // hop, and a hop that does appear here comes from a restart.
        EXPECT_EQ (reader.synthesisedHops() - before, c.restarts ? 1 : 0) << c.name;

        // The restarted grid keeps to multiples of 512.
        const auto nextHop = (c.index / PitchTimeReader::hopSize + 1) * PitchTimeReader::hopSize;
        // For index 1100 the next multiple is 1536. The 435 reads from 1101 to 1535 must add no
        // hop and the read at 1536 exactly one; a grid counted from the restart itself would place
        // it at 1612.
        const auto atIndex = reader.synthesisedHops();
        readSpan (reader, source, c.index + 1, (int) (nextHop - c.index - 1), c.ratio, c.stretch);
        EXPECT_EQ (reader.synthesisedHops(), atIndex) << c.name;
        reader.read (nextHop, c.ratio, c.stretch, rate, source);
        EXPECT_EQ (reader.synthesisedHops(), atIndex + 1) << c.name;
    }
}

TEST (PitchTimeReaderTest, FramesAfterARestartAreNormalisedByThePartialWindowSum)
{
    const auto audio = sines ({ 440.0 }, { 0.5f }, 8192);
    const auto source = PitchTimeReader::Source::of (audio, rate, nullptr);
    PitchTimeReader reader;
    // Fills the reader with earlier frames first, so that anything the restart failed to clear
    // would show in the samples below.
    readSpan (reader, source, 0, 1000, 1.0f);

    // Restarting at 1124 places frames from 1024 on; an index then holds the
    // window sum of the frames placed so far, and below 0.1 the divisor stays
    // 0.1. Reading on past the ring's wrap shows nothing left over from the
    // indices the restart skipped.
    constexpr std::int64_t restartAt = 1124;
    const auto frames = readSpan (reader, source, restartAt, 4000, 1.0f);

    for (size_t i = 0; i < frames.size(); ++i)
    {
        const auto g = restartAt + (std::int64_t) i;
        // Adds up the squared window of each frame that covers index g, going back hop by hop from
        // the latest and stopping at 1024, the first frame the restart placed.
        float sum = 0.0f;

        for (auto hop = g - g % PitchTimeReader::hopSize; hop >= 1024 && g - hop < PitchTimeReader::frameSize; hop -= PitchTimeReader::hopSize)
            sum += hann ((int) (g - hop)) * hann ((int) (g - hop));

        // At index 1124 the frame at 1024 alone contributes: its window is about 0.023 and the
        // square 0.00055, so over the floor of 0.1 the sample comes out at about 0.5 % of the
        // input. Once the sum passes 0.1 the quotient is 1 and the input returns in full.
        const auto expected = audio.getSample (0, (int) g) * sum / std::max (sum, 0.1f);
        ASSERT_NEAR (frames[i][0], expected, 1.0e-4f) << "index " << g;
    }
}

TEST (PitchTimeReaderTest, RestartsAnywhereOnTheGridStayWithinTheInputLevel)
{
    const auto audio = sines ({ 440.0 }, { 1.0f }, 16384);
    const auto source = PitchTimeReader::Source::of (audio, rate, nullptr);

    for (const auto ratio : { 1.0f, 2.0f, 0.6f })
    {
        // Steps of 37 try 14 places between two hops. Just after a hop the window sum is tiny, and
        // dividing by it could make the start far too loud.
        for (std::int64_t offset = 0; offset < PitchTimeReader::hopSize; offset += 37)
        {
            PitchTimeReader reader;
            readSpan (reader, source, 0, 3000, ratio);
            // Jumps ahead from index 2999, which forces the restart whose first frames are
            // measured.
            const auto frames = readSpan (reader, source, 4096 + offset, 3000, ratio);
            float peak = 0.0f;

            for (const auto& f : frames)
                peak = std::max ({ peak, std::abs (f[0]), std::abs (f[1]) });

            // The input peaks at 1.0, so the output may exceed it by 1 % at most.
            EXPECT_LT (peak, 1.01f) << "ratio " << ratio << ", offset " << offset;
        }
    }
}

TEST (PitchTimeReaderTest, ReadsWithNothingToReadAreExactlySilent)
{
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        std::int64_t from;
        float ratio;
        double stretch;
    };

    juce::AudioBuffer<float> zeros (2, 20000);
    // A new AudioBuffer does not zero its samples, so the silent source has to be cleared.
    zeros.clear();
    const auto tone = sines ({ 440.0, 440.0 }, { 0.5f, 0.5f }, 4096);

    // The tone has samples 0 to 4095, so 4096 is the first index past its end. Reading 4000 frames
    // from -6000 stops at -2001, where the newest frame runs from -2048 to -1 and just misses the
    // take.
    const std::vector<Case> cases { { "silent source", zeros, 0, 1.0f, 1.0 },
                                    { "silent source, ratio 2", zeros, 0, 2.0f, 1.0 },
                                    { "silent source, ratio 0.5 stretched", zeros, 300, 0.5f, 1.5 },
                                    { "past the end", tone, 4096, 1.0f, 1.0 },
                                    { "past the end, ratio 1.5", tone, 9000, 1.5f, 1.0 },
                                    { "before the start", tone, -6000, 2.0f, 1.0 },
                                    { "no channels", juce::AudioBuffer<float> {}, 0, 1.5f, 1.0 } };

    for (const auto& c : cases)
    {
        const auto source = PitchTimeReader::Source::of (c.audio, rate, nullptr);
        PitchTimeReader reader;
        const auto frames = readSpan (reader, source, c.from, 4000, c.ratio, c.stretch);
        // Compared with exact zero, so the division by the window sum must not leave even rounding
        // noise behind.
        EXPECT_TRUE (std::all_of (frames.begin(), frames.end(), [] (const auto& f) { return f[0] == 0.0f && f[1] == 0.0f; }))
            << c.name;
    }
}

TEST (PitchTimeReaderTest, NonFiniteRatioOrStretchPlaysAsOne)
{
    const auto audio = sines ({ 440.0, 550.0 }, { 0.5f, 0.4f }, 12000);
    const auto source = PitchTimeReader::Source::of (audio, rate, nullptr);
    PitchTimeReader plain;
    const auto expected = readSpan (plain, source, 0, 10000, 1.0f, 1.0);

    const std::array<std::pair<float, double>, 3> odd { { { std::numeric_limits<float>::quiet_NaN(), 1.0 },
                                                          { std::numeric_limits<float>::infinity(), 1.0 },
                                                          { 1.0f, std::numeric_limits<double>::quiet_NaN() } } };

    for (const auto& [ratio, stretch] : odd)
    {
        PitchTimeReader reader;
        const auto hopsBefore = reader.synthesisedHops();
        // Exact equality with the plain reader, so the replaced value has to be 1 before any
        // arithmetic is done with it.
        EXPECT_EQ (readSpan (reader, source, 0, 10000, ratio, stretch), expected) << ratio << ", " << stretch;

        // Still one stream: no restart on every call.
        EXPECT_EQ (reader.synthesisedHops() - hopsBefore, 20);
    }
}

TEST (PitchTimeReaderTest, ReadsASourceAtItsOwnRateThroughTheResampler)
{
    constexpr double deviceRate = 44100.0;
    // The table depends on the device rate, so it is built for the same 44100 that is passed to
    // the reads.
    const auto table = resamplerTable (deviceRate);
    // 48100 device frames cover about 52400 source frames, so the tone lasts beyond the span that
    // is read.
    const auto audio = sines ({ 440.0 }, { 0.5f }, 70000, 48000.0);
    const auto source = PitchTimeReader::Source::of (audio, 48000.0, table.data());
    PitchTimeReader reader;
    const auto frames = readSpan (reader, source, 0, 48100, 1.0f, 1.0, deviceRate);

    constexpr size_t settled = 4000;
    float worst = 0.0f;

    // The expected sine is computed at the device rate: the tone must still be 440 Hz after the
    // change of rate, and at the right phase as well.
    for (size_t i = settled; i < frames.size(); ++i)
        worst = std::max (worst, std::abs (frames[i][0] - 0.5f * static_cast<float> (std::sin (2.0 * pi * 440.0 * (double) i / deviceRate))));

    EXPECT_LT (worst, 5.0e-4f);
    EXPECT_NEAR (risingCrossings (frames, 0, settled), 440.0 * (double) (frames.size() - settled) / deviceRate, 1.0);
}

// Runs are how playback reads; one frame at a time is the reader's plain
// loop. A run must give the same bits whatever its length and wherever it
// meets a hop, a break in the indices or a change of ratio.
TEST (PitchTimeReaderTest, RunsGiveExactlyTheFramesOfOneReadAtATime)
{
    const StreamMaterial material;

    for (const auto& stream : streamTable())
    {
        const auto source = material.sourceFor (stream);
        const auto frames = StreamFrames::of (stream);
        // Two readers, because each carries its own stream from frame to frame.
        PitchTimeReader single;
        PitchTimeReader runs;
        const auto expected = readOneAtATime (single, stream, source);
        std::vector<float> actual (expected.size());

        // Runs of every length around the hop size, cut where the ratio changes
        // as playback cuts them at events; a jump in the indices stays inside one.
        const int lengths[] { 1, 7, 64, 511, 512, 513, 2000 };

        // i counts frames and next counts runs; the lengths are used in turn, so a hop falls at a
        // different place in one run than in another.
        for (std::size_t i = 0, next = 0; i < frames.indices.size(); ++next)
        {
            auto length = std::min<std::size_t> ((std::size_t) lengths[next % std::size (lengths)], frames.indices.size() - i);

            // Shortens the run to the first frame whose ratio or stretch differs, as readRun takes
            // one of each for all its indices. NaN differs from itself, so the stream with that
            // ratio is read in runs of one frame.
            for (std::size_t j = 1; j < length; ++j)
                if (frames.ratios[i + j] != frames.ratios[i] || frames.stretches[i + j] != frames.stretches[i])
                    length = j;

            // Output starts at 2 * i because a frame is two floats. A jump in the indices is left
            // inside the run, so readRun has to notice it from the indices alone.
            runs.readRun (frames.indices.data() + i, (int) length, frames.ratios[i], frames.stretches[i], stream.deviceRate,
                          source, actual.data() + 2 * i);
            i += length;
        }

        EXPECT_TRUE (test::sameBits (actual, expected)) << stream.what;
        // Equal counts show that the boundaries between runs caused no extra restart.
        EXPECT_EQ (runs.synthesisedHops(), single.synthesisedHops()) << stream.what;
    }
}

// The transforms and phases round differently from the framework's and the
// library's; over the stream table the frames stay within rounding of those
// the reader gave before.
TEST (PitchTimeReaderTest, StreamsStayWithinRoundingOfTheReference)
{
    // The reference holds both channels of every 50th frame, counted anew from each stream's
    // first: 240 values for a stream of 6000 frames.
    constexpr std::size_t every = 50;
    const StreamMaterial material;
    // Runs on from stream to stream, since the stored values form one flat list in the order of
    // the table.
    std::size_t next = 0;

    for (const auto& stream : streamTable())
    {
        PitchTimeReader reader;
        const auto frames = readOneAtATime (reader, stream, material.sourceFor (stream));
        float worst = 0.0f;
        std::size_t worstFrame = 0;

        for (std::size_t f = 0; 2 * f < frames.size() && next + 1 < std::size (test::pitchTimeReaderReference); f += every)
        {
            for (std::size_t c = 0; c < 2; ++c)
            {
                const auto difference = std::abs (frames[2 * f + c] - test::pitchTimeReaderReference[next++]);

                if (! (difference <= worst))
                {
                    worst = difference;
                    worstFrame = f;
                }
            }
        }

        EXPECT_LE (worst, stream.fromReference) << stream.what << ", frame " << worstFrame;
    }

    // Values left over would mean that the table now has fewer or shorter streams than the stored
    // list.
    EXPECT_EQ (next, std::size (test::pitchTimeReaderReference));
}

TEST (PitchTimeReaderTest, ReadsAndRestartsNeverAllocate)
{
    const auto audio = sines ({ 440.0, 660.0 }, { 0.5f, 0.3f }, 30000);
    const auto mono = sines ({ 330.0 }, { 0.5f }, 30000);
    const auto table = resamplerTable (44100.0);
    const auto stereo = PitchTimeReader::Source::of (audio, rate, nullptr);
    const auto monoResampled = PitchTimeReader::Source::of (mono, rate, table.data());
    // The reader and all the material are made before the counter exists, so their own allocations
    // are not counted.
    auto reader = std::make_unique<PitchTimeReader>();
    float sum = 0.0f;
    std::size_t allocations = 0;

    {
        test::AllocationCounter counter;
        const auto take = [&] (std::int64_t g, float ratio, double stretch, double deviceRate, const PitchTimeReader::Source& source)
        {
            const auto frame = reader->read (g, ratio, stretch, deviceRate, source);
            sum += frame[0] + frame[1];
        };

        for (std::int64_t g = 0; g < 3000; ++g)
            take (g, 1.0f, 1.0, rate, stereo);

        // Continues at 5000 after index 2999 and with a new ratio, so this loop begins with a
        // restart. The next one goes on at the following index and changes the stretch alone.
        for (std::int64_t g = 5000; g < 7000; ++g)
            take (g, 1.7f, 1.0, rate, stereo);

        for (std::int64_t g = 7000; g < 9000; ++g)
            take (g, 1.7f, 1.3, rate, stereo);

        reader->unprime();

        for (std::int64_t g = 9000; g < 11000; ++g)
            take (g, 0.8f, 1.0, 44100.0, monoResampled);

        // Fixed arrays and not vectors, which would allocate while the counter is running.
        std::array<std::int64_t, 600> indices {};
        std::array<float, 2 * indices.size()> frames {};

        // 11000 to 11299, then 11350 to 11649: the gap of 50 puts a restart in the middle of the
        // run.
        for (std::size_t i = 0; i < indices.size(); ++i)
            indices[i] = 11000 + static_cast<std::int64_t> (i < 300 ? i : i + 50);

        reader->readRun (indices.data(), (int) indices.size(), 2.0f, 1.0, rate, stereo, frames.data());

        for (const auto value : frames)
            sum += value;

        // Read out before the scope ends and checked after it, so whatever the test macros
        // allocate is not counted.
        allocations = counter.allocations();
    }

    EXPECT_EQ (allocations, 0u);
    // Also gives the frames a use, so that the reads above contribute to a checked result.
    EXPECT_TRUE (std::isfinite (sum));
}
} // namespace zunor
