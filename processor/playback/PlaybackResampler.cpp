/*
 * Reads stored audio at fractional positions through a precomputed table of windowed-sinc weights.
 * build() fills the table and records the device rate, which read() and readRun() later compare
 * with the source rate to choose between copying a sample and filtering. Both turn positions
 * outside the source into silence and leave the filtering to interpolate(), which picks a phase
 * from the fraction and sums the weighted samples around it.
 */
#include "processor/playback/PlaybackResampler.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
constexpr double renderRate = 48000.0;
constexpr double passBand = 0.94;
} // namespace

PlaybackResamplerTable::PlaybackResamplerTable() noexcept
{
    build (renderRate);
}

void PlaybackResamplerTable::build (double deviceRate) noexcept
{
    rate = std::isfinite (deviceRate) && deviceRate > 0.0 ? deviceRate : renderRate;
    // At 44100 Hz this gives 0.91875 × 0.94 = 0.8636; at 96000 Hz the ratio is held at 1, leaving
    // 0.94.
    cutoffUsed = std::min (rate / renderRate, 1.0) * passBand;
    const auto c = cutoffUsed;

    for (int p = 0; p < phaseCount; ++p)
    {
        auto* phase = taps.data() + p * tapCount;
        const auto fraction = static_cast<double> (p) / static_cast<double> (phaseCount);
        double sum = 0.0;

        for (int k = 0; k < tapCount; ++k)
        {
            // π times the tap's distance from the read position: at phase 512, tap 15 lies at −0.5
            // samples and tap 16 at +0.5.
            const auto g = juce::MathConstants<double>::pi * (static_cast<double> (k - centreTap) - fraction);
            const auto gc = g * c;
            // Phase 0 has tap 15 exactly on the read position, where the quotient would be 0 / 0;
            // its limit is c.
            const auto sinc = std::abs (gc) < 1e-10 ? c : c * std::sin (gc) / gc;
            // Raised cosine reaching zero 16 samples either side of the read position.
            const auto window = 0.5 + 0.5 * std::cos (g * 0.0625);
            phase[k] = static_cast<float> (window * sinc);
            sum += static_cast<double> (phase[k]);
        }

        // Scaling to a sum of 1 gives every phase the same gain for a constant signal, so the
        // level doesn't ripple as the fraction moves.
        for (int k = 0; k < tapCount; ++k)
            phase[k] = static_cast<float> (static_cast<double> (phase[k]) / sum);
    }
}

std::span<const float, PlaybackResamplerTable::tapCount> PlaybackResamplerTable::phaseTaps (int phase) const noexcept
{
    const auto p = std::clamp (phase, 0, phaseCount - 1);
    return std::span<const float, tapCount> (taps.data() + p * tapCount, tapCount);
}

float PlaybackResamplerTable::interpolate (const float* samples, int sampleCount, double position, bool wrap) const noexcept
{
    // The negated range test also rejects NaN, which must not reach the integer conversion below.
    if (samples == nullptr || sampleCount <= 0 || ! (position >= 0.0 && position < static_cast<double> (sampleCount)))
        return 0.0f;

    const auto whole = static_cast<int> (position);
    // The fraction is truncated to a phase: position 10.75 gives whole 10 and phase 768, with taps
    // covering samples −5 to 26.
    const auto phase = std::clamp (static_cast<int> ((position - static_cast<double> (whole)) * phaseCount), 0, phaseCount - 1);
    const auto* weights = taps.data() + phase * tapCount;
    const auto first = whole - centreTap;
    float sum = 0.0f;

    // With all taps inside the buffer no per-tap check is needed; for 100 samples that holds for
    // whole positions 15 to 83.
    if (first >= 0 && first + tapCount <= sampleCount)
    {
        for (int k = 0; k < tapCount; ++k)
            sum += weights[k] * samples[first + k];

        return sum;
    }

    for (int k = 0; k < tapCount; ++k)
    {
        auto index = first + k;

        if (wrap)
        {
            // The remainder keeps the sign of the index, so −5 in a loop of 100 stays −5 and
            // becomes 95 below. It also copes with loops shorter than the kernel.
            index %= sampleCount;

            if (index < 0)
                index += sampleCount;
        }
        else if (index < 0 || index >= sampleCount)
        {
            // The remaining weights are not rescaled, so the signal tapers at the buffer's ends.
            continue;
        }

        sum += weights[k] * samples[index];
    }

    return sum;
}

float PlaybackResamplerTable::read (const juce::AudioBuffer<float>& source, int channel, double position,
                                    double sourceRate, bool wrap) const noexcept
{
    const auto channels = source.getNumChannels();
    const auto sampleCount = source.getNumSamples();

    if (channels <= 0 || ! (position >= 0.0 && position < static_cast<double> (sampleCount)))
        return 0.0f;

    const auto* samples = source.getReadPointer (std::clamp (channel, 0, channels - 1));

    if (std::abs (sourceRate - rate) < 0.01)
        return samples[static_cast<int> (position)];

    return interpolate (samples, sampleCount, position, wrap);
}

void PlaybackResamplerTable::readRun (const juce::AudioBuffer<float>& source, const double* positions, int count,
                                      double sourceRate, bool wrap, float* out) const noexcept
{
    const auto channels = source.getNumChannels();
    const auto sampleCount = source.getNumSamples();

    if (channels <= 0)
    {
        std::fill_n (out, 2 * count, 0.0f);
        return;
    }

    const auto end = static_cast<double> (sampleCount);
    // A mono source resolves to channel 0 twice and so feeds both outputs.
    const std::array<const float*, 2> samples { source.getReadPointer (0), source.getReadPointer (std::min (1, channels - 1)) };

    // At the device rate a read is the sample itself: a copy.
    if (std::abs (sourceRate - rate) < 0.01)
    {
        for (int f = 0; f < count; ++f)
        {
            const auto position = positions[f];
            const auto inside = position >= 0.0 && position < end;
            // Converting an out-of-range double to int is undefined, so outside positions take
            // index 0, which is then never read.
            const auto index = inside ? static_cast<int> (position) : 0;
            out[2 * f] = inside ? samples[0][index] : 0.0f;
            out[2 * f + 1] = inside ? samples[1][index] : 0.0f;
        }

        return;
    }

    for (int f = 0; f < count; ++f)
    {
        const auto position = positions[f];
        const auto inside = position >= 0.0 && position < end;
        out[2 * f] = inside ? interpolate (samples[0], sampleCount, position, wrap) : 0.0f;
        out[2 * f + 1] = inside ? interpolate (samples[1], sampleCount, position, wrap) : 0.0f;
    }
}
} // namespace zunor
