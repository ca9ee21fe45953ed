/*
 * Cuts a layer's stretch out of a source, or has the sustain step supply the audio, then measures
 * it and builds a texture from it. The measurements come before the texture: the peak decides
 * whether one is built at all, and the RMS is later divided by that of the texture's first
 * spectral level to give a gain. An empty pointer from either preparation step ends the work with
 * an empty result.
 */
#include "engine/render/LiveSourceMaterial.h"

#include "engine/LayerUtilities.h"
#include "engine/generators/SustainSource.h"
#include "engine/vedazar/ShepardTexture.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
constexpr std::int32_t engineSpectral = 0;
constexpr float silentPeak = 1.0e-9f;

// The layer's region of the source as a new stereo record, read backwards
// when reversed, each channel with its mean removed.
std::shared_ptr<const SourceAudio> trimmedRegion (const SourceAudio& source, const LayerSettings& layer)
{
    // Needs at least one sample and one channel, which prepareLiveSourceMaterial checks first;
    // with no samples the upper clamp bound below would be negative.
    const auto n = source.buffer.getNumSamples();
    const auto channels = source.buffer.getNumChannels();
    const auto size = static_cast<double> (n);
    const auto trimStart = static_cast<double> (clampFinite (layer.trimStart, 0.0f, 1.0f, 0.0f));
    const auto trimEnd = static_cast<double> (clampFinite (layer.trimEnd, 0.0f, 1.0f, 1.0f));
    // Start rounds down and end rounds up, so partly covered samples are kept, and the region has
    // at least one sample even when the trims cross. With 1000 samples, trims 0.25 and 0.5 give
    // 250 to 500; trims 0.8 and 0.2 give 800 to 801.
    const auto first = static_cast<int> (std::clamp (std::trunc (size * trimStart), 0.0, size - 1.0));
    const auto end = static_cast<int> (std::clamp (std::ceil (size * trimEnd), static_cast<double> (first) + 1.0, size));
    const auto length = end - first;

    auto region = std::make_shared<SourceAudio>();
    region->sampleRate = source.sampleRate;
    region->buffer.setSize (2, length);
    region->buffer.clear();

    // Returning before any write pointer is taken leaves the region marked clear, so channelRms
    // answers 0 without reading it.
    if (source.buffer.hasBeenCleared())
        return region;

    for (int c = 0; c < 2; ++c)
    {
        // A mono source feeds both output channels from its channel 0.
        const auto* in = source.buffer.getReadPointer (std::min (c, channels - 1));
        auto* out = region->buffer.getWritePointer (c);
        double sum = 0.0;

        for (int i = 0; i < length; ++i)
        {
            // For the region 250 to 500, reversed reading runs from sample 499 down to 250.
            const auto value = in[layer.reverse ? end - 1 - i : first + i];
            // One bad sample would turn the whole channel's mean into NaN.
            out[i] = std::isfinite (value) ? value : 0.0f;
            sum += out[i];
        }

        const auto mean = static_cast<float> (sum / static_cast<double> (length));

        for (int i = 0; i < length; ++i)
            out[i] -= mean;
    }

    return region;
}

float meanChannelRms (const juce::AudioBuffer<float>& buffer) noexcept
{
    // Expects two channels: a missing one counts as 0 and would halve the result.
    const auto n = buffer.getNumSamples();
    return 0.5f * (channelRms (buffer, 0, 0, n) + channelRms (buffer, 1, 0, n));
}
} // namespace

float channelRms (const juce::AudioBuffer<float>& buffer, int channel, int first, int count) noexcept
{
    if (count < 1 || buffer.hasBeenCleared() || channel < 0 || channel >= buffer.getNumChannels())
        return 0.0f;

    const auto start = std::clamp (first, 0, buffer.getNumSamples());
    // The sum is taken in 64 bits so that a large count can't overflow. A negative start shortens
    // the stretch: first -10 with count 30 reads samples 0 to 19, and the mean is over those 20.
    const auto stop = static_cast<int> (std::min (static_cast<std::int64_t> (first) + count,
                                                  static_cast<std::int64_t> (buffer.getNumSamples())));

    if (stop <= start)
        return 0.0f;

    const auto* data = buffer.getReadPointer (channel);
    double sum = 0.0;

    for (int i = start; i < stop; ++i)
        sum += static_cast<double> (data[i]) * static_cast<double> (data[i]);

    return static_cast<float> (std::sqrt (sum / static_cast<double> (stop - start)));
}

std::shared_ptr<const LiveSourceMaterial> prepareLiveSourceMaterial (const SourceAudio& source,
                                                                     const LayerSettings& layer,
                                                                     const std::atomic<bool>* cancel)
{
    if (source.buffer.getNumSamples() < 2 || source.buffer.getNumChannels() < 1)
        return {};

    std::shared_ptr<const SourceAudio> prepared;

    // Sustain preparation does its own trimming from the original source.
    if (layer.sustainEnabled)
        prepared = prepareSustainSource (source, layer, cancel, {});
    else
        prepared = trimmedRegion (source, layer);

    if (prepared == nullptr)
        return {};

    auto material = std::make_shared<LiveSourceMaterial>();
    material->sourceId = source.id;
    // The trims are stored as the layer gave them, not as clamped for the cut.
    material->trimStart = layer.trimStart;
    material->trimEnd = layer.trimEnd;
    material->reverse = layer.reverse;
    material->spectral = layer.engine == engineSpectral;
    material->sustainEnabled = layer.sustainEnabled;
    material->sustainLevelling = layer.sustainLevelling;
    material->sustainLoopMs = layer.sustainLoopMs;
    material->sustainMethod = layer.sustainMethod;

    const auto& audio = prepared->buffer;
    material->peak = audio.getMagnitude (0, audio.getNumSamples());
    material->rms = meanChannelRms (audio);

    // A peak below the threshold skips the texture but still returns a material, unlike the
    // failures, which return nothing.
    if (material->peak >= silentPeak)
    {
        material->texture = prepareShepardTexture (*prepared, cancel, nullptr, material->spectral, layer.sustainEnabled,
                                                   layer.sustainEnabled && layer.sustainMethod == 1);

        if (material->texture == nullptr)
            return {};

        // Brings the first spectral level to the region's loudness: RMS 0.2 against 0.1 gives a
        // gain of 2. The floor on the divisor prevents a division by zero when that level is
        // silent.
        if (material->spectral && ! material->texture->spectralLevels.empty())
            material->spectralGain = material->rms / std::max (meanChannelRms (material->texture->spectralLevels.front()), 1.0e-5f);
    }

    return material;
}
} // namespace zunor
