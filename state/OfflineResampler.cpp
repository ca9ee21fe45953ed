/*
 * Converts an audio buffer between sample rates by convolving it with a windowed sinc whose taps
 * are tabulated for 2048 fractional positions. Each call builds a table for its own cutoff, then
 * walks the channels: an output frame's position in the input gives a whole sample and a phase,
 * the phase picks a row of 48 taps, and that row is summed against the samples around the
 * position. A short loop serves frames whose taps all lie inside the input, while a checked one
 * handles the ends. Nothing is kept between calls.
 */
#include "state/OfflineResampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace zunor
{
namespace
{
constexpr int phaseCount = 2048;
constexpr int tapCount = 48;
constexpr int centreTap = 23;
constexpr double passBand = 0.94;
constexpr std::size_t tableAlignment = 32;

// The table comes from the aligned form of operator new, so it must go back through the matching
// aligned delete with the same alignment; the default deleter would not match.
struct AlignedRelease
{
    void operator() (float* taps) const noexcept { ::operator delete[] (taps, std::align_val_t { tableAlignment }); }
};

using TapTable = std::unique_ptr<float[], AlignedRelease>;

// One block of phaseCount x tapCount taps; each phase sums to 1 so that the
// level is the same at every fractional position.
TapTable buildTable (double cutoff)
{
    constexpr auto count = static_cast<std::size_t> (phaseCount) * tapCount;
    TapTable table (static_cast<float*> (::operator new[] (count * sizeof (float), std::align_val_t { tableAlignment })));

    for (int p = 0; p < phaseCount; ++p)
    {
        auto* phase = table.get() + static_cast<std::size_t> (p) * tapCount;
        const auto fraction = static_cast<double> (p) / phaseCount;
        double sum = 0.0;

        for (int k = 0; k < tapCount; ++k)
        {
            // Distance, times pi, from the read position to tap k. With k from 0 to 47 it stays
            // within 24 samples either way, which is where the window below reaches zero.
            const auto t = juce::MathConstants<double>::pi * (static_cast<double> (k - centreTap) - fraction);
            const auto u = cutoff * t;
            // The limit of the sinc at zero, taken directly because phase 0 at the centre tap
            // would otherwise divide 0 by 0.
            const auto sinc = std::abs (u) < 1e-10 ? cutoff : cutoff * std::sin (u) / u;
            const auto window = 0.5 + 0.5 * std::cos (t / 24.0);
            phase[k] = static_cast<float> (sinc * window);
            sum += static_cast<double> (phase[k]);
        }

        const auto gain = static_cast<float> (sum);

        for (int k = 0; k < tapCount; ++k)
            phase[k] /= gain;
    }

    return table;
}

float convolveInside (const float* taps, const float* samples) noexcept
{
    float sum = 0.0f;

    for (int k = 0; k < tapCount; ++k)
        sum += taps[k] * samples[k];

    return sum;
}

float convolveAtEdge (const float* taps, const float* samples, std::int64_t first, std::int64_t length,
                      bool wrap) noexcept
{
    float sum = 0.0f;

    for (int k = 0; k < tapCount; ++k)
    {
        auto index = first + k;

        if (wrap)
        {
            // The remainder keeps the sign of the index, so -5 in a loop of 100 stays -5 and needs
            // the length added to become 95. A remainder, not one subtraction, also covers loops
            // shorter than the 48 taps.
            index %= length;

            if (index < 0)
                index += length;
        }
        else if (index < 0 || index >= length)
        {
            continue;
        }

        sum += taps[k] * samples[index];
    }

    return sum;
}
} // namespace

juce::AudioBuffer<float> resampleOffline (const juce::AudioBuffer<float>& input, double inputRate,
                                          double outputRate, bool wrap)
{
    const auto convertible = std::isfinite (inputRate) && std::isfinite (outputRate) && inputRate > 0.0
                          && outputRate > 0.0;

    if (! convertible || std::abs (inputRate - outputRate) < 0.01)
        return juce::AudioBuffer<float> (input);

    const auto ratio = inputRate / outputRate;
    // Going from 96000 to 48000 gives 0.5 * 0.94 = 0.47 of the input's Nyquist frequency; going
    // up, the cutoff stays at 0.94.
    const auto cutoff = std::min (outputRate / inputRate, 1.0) * passBand;
    const auto inputLength = static_cast<std::int64_t> (input.getNumSamples());
    const auto outputLength = std::max (1.0, std::nearbyint (static_cast<double> (inputLength) / ratio));
    const auto channels = input.getNumChannels();

    juce::AudioBuffer<float> output (channels, static_cast<int> (outputLength));
    output.clear();

    // Without input every tap reads silence, and there is nothing to wrap over.
    if (inputLength == 0)
        return output;

    const auto table = buildTable (cutoff);

    for (int channel = 0; channel < channels; ++channel)
    {
        const auto* samples = input.getReadPointer (channel);
        auto* out = output.getWritePointer (channel);

        for (int j = 0; j < output.getNumSamples(); ++j)
        {
            // Computed afresh from j, so rounding errors do not add up over a long buffer. At a
            // ratio of 0.5, frame 3 sits at 1.5: whole sample 1, phase 1024.
            const auto position = static_cast<double> (j) * ratio;
            const auto whole = static_cast<std::int64_t> (position);
            const auto phase = std::clamp (static_cast<int> ((position - static_cast<double> (whole)) * phaseCount),
                                           0, phaseCount - 1);
            const auto* taps = table.get() + static_cast<std::size_t> (phase) * tapCount;
            const auto first = whole - centreTap;

            out[j] = first >= 0 && first + tapCount <= inputLength
                       ? convolveInside (taps, samples + first)
                       : convolveAtEdge (taps, samples, first, inputLength, wrap);
        }
    }

    return output;
}
} // namespace zunor
