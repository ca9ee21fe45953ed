/*
 * Feeds made-up signals to resampleOffline and measures what comes out. Length and channel count
 * are checked first, then the rates for which the input must come back as it was. Sines show that
 * pitch and level survive and that tones too high for the new rate are removed. Constant and
 * single-frame inputs show what the last argument does at the edges: without wrap the kernel meets
 * silence there, with wrap it reads on at the other end.
 */
#include "state/OfflineResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zunor
{
namespace
{
// All channels get the same wave, starting at phase zero. Over many periods its RMS is level /
// sqrt (2), which the level checks rely on.
juce::AudioBuffer<float> sine (int channels, int frames, double hz, double rate, float level = 0.5f)
{
    juce::AudioBuffer<float> audio (channels, frames);

    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < frames; ++i)
            audio.setSample (channel, i,
                             level * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * i / rate)));

    return audio;
}

juce::AudioBuffer<float> constant (int frames, float value)
{
    juce::AudioBuffer<float> audio (1, frames);

    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, value);

    return audio;
}

// Sign changes between neighbours in [from, to).
int signChanges (const juce::AudioBuffer<float>& audio, int from, int to)
{
    // Zero counts as not negative, so a sample that is exactly zero adds no extra change: -0.1, 0,
    // 0.1 gives one. A sine changes sign twice per period.
    int count = 0;

    for (int i = from + 1; i < to; ++i)
        if ((audio.getSample (0, i - 1) < 0.0f) != (audio.getSample (0, i) < 0.0f))
            ++count;

    return count;
}

double rmsOf (const juce::AudioBuffer<float>& audio, int from, int to)
{
    // Adds up in double, so that tens of thousands of small squares do not lose precision. The
    // range must not be empty, as the sum is divided by its length.
    double sum = 0.0;

    for (int i = from; i < to; ++i)
        sum += static_cast<double> (audio.getSample (0, i)) * audio.getSample (0, i);

    return std::sqrt (sum / (to - from));
}

TEST (OfflineResampler, TheLengthIsTheInputTimesTheRateRatioRoundedToEvenAndAtLeastOne)
{
    struct Case
    {
        int frames;
        double inputRate, outputRate;
        int expected;
    };

    // The first case is 96000 * 44100 / 48000 = 88200. The last one shows that even an input
    // without frames gives one frame, with its channels kept.
    for (const auto& c : { Case { 96000, 48000.0, 44100.0, 88200 },
                           Case { 44100, 44100.0, 96000.0, 96000 },
                           Case { 5, 48000.0, 24000.0, 2 },  // 2.5 rounds to even
                           Case { 7, 48000.0, 24000.0, 4 },  // 3.5 rounds to even
                           Case { 1, 96000.0, 44100.0, 1 },  // 0.46 would be no audio at all
                           Case { 0, 48000.0, 44100.0, 1 } })
    {
        const auto output = resampleOffline (sine (2, c.frames, 440.0, c.inputRate), c.inputRate, c.outputRate, false);
        EXPECT_EQ (output.getNumSamples(), c.expected) << c.frames << " frames, " << c.inputRate << " to " << c.outputRate;
        EXPECT_EQ (output.getNumChannels(), 2);
    }
}

TEST (OfflineResampler, RatesWithinAHundredthOfAHertzGiveTheInputUnchanged)
{
    const auto input = sine (2, 1001, 997.0, 48000.0);

    // The two odd rates are 0.009 Hz away, just inside the limit. The samples must match exactly,
    // which rules out a pass through the filter.
    for (const auto outputRate : { 48000.0, 48000.009, 47999.991 })
    {
        const auto output = resampleOffline (input, 48000.0, outputRate, false);
        ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
        ASSERT_EQ (output.getNumChannels(), 2);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (channel, i), input.getSample (channel, i)) << outputRate;
    }
}

TEST (OfflineResampler, RatesWithNoRatioGiveACopyRatherThanGarbage)
{
    const auto input = sine (1, 300, 440.0, 48000.0);
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // Zero, negative, NaN and infinite rates: none of them gives a usable length, so the output
    // must have the input's frames.
    for (const auto rates : { std::pair { 48000.0, 0.0 }, std::pair { -1.0, 48000.0 }, std::pair { nan, 44100.0 },
                              std::pair { 48000.0, std::numeric_limits<double>::infinity() } })
    {
        const auto output = resampleOffline (input, rates.first, rates.second, false);
        ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
        EXPECT_EQ (output.getSample (0, 100), input.getSample (0, 100));
    }
}

TEST (OfflineResampler, ASineKeepsItsFrequencyAndLevel)
{
    struct Case
    {
        double inputRate, outputRate, hz;
    };

    // One second of audio, judged away from the edges.
    for (const auto& c : { Case { 48000.0, 44100.0, 1000.0 },
                           Case { 48000.0, 96000.0, 5000.0 },
                           Case { 96000.0, 44100.0, 15000.0 },
                           Case { 44100.0, 48000.0, 18000.0 } })
    {
        const auto input = sine (1, static_cast<int> (c.inputRate), c.hz, c.inputRate);
        const auto output = resampleOffline (input, c.inputRate, c.outputRate, false);
        const auto rate = static_cast<int> (c.outputRate);
        // Leaves out a tenth of a second at both ends, where the kernel reaches past the input and
        // the level drops. At 44,100 Hz this keeps frames 4410 to 39690, which is 0.8 seconds.
        const auto from = rate / 10;
        const auto to = rate - rate / 10;
        const auto seconds = static_cast<double> (to - from) / c.outputRate;

        // A tone of 1000 Hz over 0.8 seconds changes sign 1600 times. The margin of 2 allows for
        // where the range happens to cut the wave.
        EXPECT_NEAR (signChanges (output, from, to), 2.0 * c.hz * seconds, 2.0) << c.hz << " Hz to " << c.outputRate;
        // The input level of 0.5 gives an RMS of about 0.354, whatever the rate.
        EXPECT_NEAR (rmsOf (output, from, to), 0.5 / std::sqrt (2.0), 0.005) << c.hz << " Hz to " << c.outputRate;
    }
}

TEST (OfflineResampler, TonesAboveTheNewNyquistFrequencyDoNotFoldBack)
{
    // From 96 kHz to 44.1 kHz: the new Nyquist frequency is 22.05 kHz, and
    // every one of these would alias into the audible band.
    for (const auto hz : { 26000.0, 30000.0, 40000.0 })
    {
        // Without a filter 26 kHz would fold to 44.1 - 26 = 18.1 kHz, 30 kHz to 14.1 kHz and 40
        // kHz to 4.1 kHz.
        const auto output = resampleOffline (sine (1, 96000, hz, 96000.0, 1.0f), 96000.0, 44100.0, false);
        // Relative to the RMS of the full-scale input sine, so 0 dB would mean that the tone came
        // through whole and -60 dB is a thousandth of it. A tenth of a second is again left out at
        // both ends.
        const auto level = rmsOf (output, 4410, 44100 - 4410) / (1.0 / std::sqrt (2.0));
        EXPECT_LT (juce::Decibels::gainToDecibels (level), -60.0) << hz << " Hz";
    }
}

TEST (OfflineResampler, WithoutWrapTheEdgesSeeSilenceAndWithWrapTheInputIsALoop)
{
    // A constant makes the kernel's reach visible: the output is 1 where the whole kernel lies on
    // input, and less where part of it falls on silence.
    const auto input = constant (4800, 1.0f);
    const auto open = resampleOffline (input, 48000.0, 44100.0, false);
    const auto looped = resampleOffline (input, 48000.0, 44100.0, true);
    const auto last = open.getNumSamples() - 1;

    // Part of the kernel of the first and the last output frame lies beyond
    // the input.
    EXPECT_LT (open.getSample (0, 0), 0.99f);
    EXPECT_LT (open.getSample (0, last), 0.99f);
    EXPECT_NEAR (open.getSample (0, last / 2), 1.0f, 1.0e-5f);

    // Read as a loop, a constant has no edges, so the first and last frames must be as close to 1
    // as the middle.
    for (int i = 0; i <= last; ++i)
        ASSERT_NEAR (looped.getSample (0, i), 1.0f, 1.0e-5f) << i;

    // A loop shorter than the kernel is read round more than once.
    const auto shortLoop = resampleOffline (constant (10, 1.0f), 48000.0, 44100.0, true);

    // Ten frames become 10 * 0.91875 = 9.19, so 9, and all of them must still be 1.
    for (int i = 0; i < shortLoop.getNumSamples(); ++i)
        ASSERT_NEAR (shortLoop.getSample (0, i), 1.0f, 1.0e-5f) << i;
}

TEST (OfflineResampler, WrapReadsAcrossTheEndIntoTheStart)
{
    // Only the first input frame sounds; the last output frame lies a few
    // frames before the end, so its kernel reaches it only by wrapping.
    auto input = constant (4800, 0.0f);
    input.setSample (0, 0, 1.0f);

    const auto open = resampleOffline (input, 48000.0, 44100.0, false);
    const auto looped = resampleOffline (input, 48000.0, 44100.0, true);
    // Output frame 4409 lies at 4409 * 48000 / 44100 = 4798.9 in the input. Read as a loop, the
    // sounding frame 0 is also frame 4800, about 1.1 frames further on.
    const auto last = open.getNumSamples() - 1;

    // Exactly zero, since all the input near the end is zero. With wrap only "not zero" is asked,
    // because a kernel may be negative at that distance.
    EXPECT_EQ (open.getSample (0, last), 0.0f);
    EXPECT_NE (looped.getSample (0, last), 0.0f);
    // The input frames that wrap round to before the start are zero, just like the silence used
    // without wrap, so both ways give the same first frame.
    EXPECT_EQ (open.getSample (0, 0), looped.getSample (0, 0));
}
} // namespace
} // namespace zunor
