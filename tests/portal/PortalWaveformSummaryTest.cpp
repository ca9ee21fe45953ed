#include "portal/PortalWaveformSummary.h"

#include <gtest/gtest.h>

namespace zunor
{
namespace
{
// The bins holding anything, for a buffer that is silent but for `spikes`.
std::vector<std::size_t> litBins (const WaveformBins& bins)
{
    std::vector<std::size_t> lit;

    for (std::size_t b = 0; b < bins.size(); ++b)
        if (bins[b] > 0.0f)
            lit.push_back (b);

    return lit;
}

juce::AudioBuffer<float> spikes (int channels, int frames, std::initializer_list<int> at, float level = 0.5f)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    buffer.clear();

    for (const auto frame : at)
        for (int channel = 0; channel < channels; ++channel)
            buffer.setSample (channel, frame, level);

    return buffer;
}

TEST (WaveformSummary, BinsStartExactlyAtTheirShareOfTheFrames)
{
    struct Case
    {
        const char* name;
        int frames;
        int spike;
        std::vector<std::size_t> lit;
    };

    // 24,000 frames: bins of 46, the last from 23,953; frame 23,952 lies
    // between bin 510's end and bin 511's start.
    for (const auto& c : { Case { "last bin start", 24000, 23953, { 511 } },
                           Case { "before the last bin", 24000, 23952, {} },
                           Case { "first frame", 24000, 0, { 0 } },
                           Case { "short source", 100, 99, { 507, 508, 509, 510, 511 } },
                           Case { "one frame", 1, 0, std::vector<std::size_t> (512) } })
    {
        auto expected = c.lit;

        if (c.frames == 1)
            for (std::size_t b = 0; b < expected.size(); ++b)
                expected[b] = b;

        const auto bins = summariseWaveform (spikes (2, c.frames, { c.spike }), -1);
        EXPECT_EQ (litBins (bins), expected) << c.name;

        for (const auto b : expected)
            EXPECT_FLOAT_EQ (bins[b], c.frames >= 512 ? std::sqrt (1.0f / 46.0f) : 1.0f) << c.name;
    }
}

TEST (WaveformSummary, LongRendersBinWithoutOverflow)
{
    // Above 2^32 / 511 frames, n * b no longer fits 32 bits.
    constexpr int frames = 8'500'000;
    constexpr int lastStart = 8'483'398;
    const auto bins = summariseWaveform (spikes (1, frames, { lastStart }), -1);
    EXPECT_EQ (litBins (bins), std::vector<std::size_t> { 511 });

    const auto envelope = renderLevelEnvelope (spikes (1, frames, { lastStart }, 1.0f), frames, 1.0f);
    EXPECT_EQ (litBins (envelope), std::vector<std::size_t> { 511 });
}

TEST (WaveformSummary, LimitsReferencesAndSilence)
{
    // Channels are averaged and the peak is the reference.
    auto buffer = spikes (2, 512, { 10 });
    buffer.setSample (1, 10, 0.0f);
    EXPECT_FLOAT_EQ (summariseWaveform (buffer, -1)[10], 0.5f);

    // A frame limit hides what lies beyond it.
    EXPECT_EQ (litBins (summariseWaveform (spikes (1, 1024, { 900 }), 512)), std::vector<std::size_t> {});

    juce::AudioBuffer<float> cleared (2, 1000);
    cleared.clear();
    EXPECT_EQ (litBins (summariseWaveform (cleared, -1)), std::vector<std::size_t> {});
    EXPECT_EQ (litBins (summariseWaveform (juce::AudioBuffer<float>(), -1)), std::vector<std::size_t> {});
    EXPECT_EQ (litBins (summariseWaveform (spikes (1, 100, { 5 }), 0)), std::vector<std::size_t> {});

    // The envelope reads the first channel against the render's recorded
    // peak, limited to 1, and stops at the frames it is given.
    auto mix = spikes (2, 5120, { 15 }, 0.4f);
    mix.setSample (1, 30, 1.0f);
    const auto envelope = renderLevelEnvelope (mix, 5120, 0.2f);
    EXPECT_EQ (litBins (envelope), std::vector<std::size_t> { 1 });
    EXPECT_FLOAT_EQ (envelope[1], std::sqrt (0.016f) / 0.2f);
    EXPECT_FLOAT_EQ (renderLevelEnvelope (mix, 5120, 0.1f)[1], 1.0f);
    EXPECT_FLOAT_EQ (renderLevelEnvelope (mix, 5120, 0.0f)[1], 1.0f) << "no recorded peak reads against 0.00001";
    EXPECT_EQ (litBins (renderLevelEnvelope (mix, 10, 0.2f)), std::vector<std::size_t> {}) << "10 frames end before frame 15";
}
} // namespace
} // namespace zunor
