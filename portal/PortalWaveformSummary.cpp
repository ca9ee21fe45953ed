/*
 * Reduces audio of any length to a fixed number of level bins. Both summaries take their frame
 * ranges from binOf, but one averages all channels against the buffer's own peak, and the other
 * measures the first channel against a peak supplied by the caller. Nothing is kept between calls.
 */
#include "portal/PortalWaveformSummary.h"

#include <algorithm>

namespace zunor
{
namespace
{
constexpr float smallestReference = 0.00001f;
constexpr auto binCount = static_cast<std::int64_t> (waveformBinCount);

struct Bin
{
    int start = 0;
    int length = 0;
};

// n * b exceeds 32 bits for long renders, so the start is worked out in 64.
Bin binOf (std::int64_t frames, std::int64_t bin, std::int64_t available) noexcept
{
    // For 48000 frames bin 1 starts at 93 and bin 2 at 187, each 93 long. For 100 frames bins 0 to
    // 5 all start at frame 0, so short audio repeats frames.
    const auto start = frames * bin / binCount;
    const auto length = std::min (std::max<std::int64_t> (1, frames / binCount), available - start);
    return { static_cast<int> (start), static_cast<int> (std::max<std::int64_t> (0, length)) };
}
} // namespace

WaveformBins summariseWaveform (const juce::AudioBuffer<float>& buffer, std::int64_t frameLimit)
{
    WaveformBins bins {};
    auto frames = static_cast<std::int64_t> (buffer.getNumSamples());

    if (frameLimit >= 0)
        frames = std::min (frames, frameLimit);

    const auto channels = buffer.getNumChannels();

    if (frames < 1 || channels < 1 || buffer.hasBeenCleared())
        return bins;

    // The lower limit avoids dividing by zero when a buffer holds only zeros without being flagged
    // clear.
    const auto reference = std::max (buffer.getMagnitude (0, static_cast<int> (frames)), smallestReference);

    for (std::int64_t b = 0; b < binCount; ++b)
    {
        const auto bin = binOf (frames, b, frames);

        if (bin.length < 1)
            continue;

        auto sum = 0.0f;

        for (int channel = 0; channel < channels; ++channel)
            sum += buffer.getRMSLevel (channel, bin.start, bin.length);

        // Channel levels of 0.2 and 0.4 at a peak of 0.6 give 0.3 / 0.6 = 0.5.
        bins[static_cast<std::size_t> (b)] = std::clamp (sum / static_cast<float> (channels) / reference, 0.0f, 1.0f);
    }

    return bins;
}

WaveformBins renderLevelEnvelope (const juce::AudioBuffer<float>& mix, std::int64_t frames, float recordedPeak)
{
    WaveformBins bins {};
    const auto available = static_cast<std::int64_t> (mix.getNumSamples());

    if (available < 1 || mix.getNumChannels() < 1 || mix.hasBeenCleared())
        return bins;

    const auto n = std::clamp<std::int64_t> (frames, 0, available);
    // Written as a comparison so that a recorded peak that is not a number also falls back to the
    // smallest reference.
    const auto reference = recordedPeak > smallestReference ? recordedPeak : smallestReference;

    for (std::int64_t b = 0; b < binCount; ++b)
    {
        const auto bin = binOf (n, b, available);

        if (bin.length >= 1)
            bins[static_cast<std::size_t> (b)] = std::clamp (mix.getRMSLevel (0, bin.start, bin.length) / reference, 0.0f, 1.0f);
    }

    return bins;
}

juce::var waveformToVar (const WaveformBins& bins)
{
    juce::Array<juce::var> values;
    values.ensureStorageAllocated (static_cast<int> (bins.size()));

    for (const auto value : bins)
        values.add (value);

    return values;
}
} // namespace zunor
