#include "engine/render/LayerMixdown.h"

#include "engine/layer/LayerChain.h"
#include "engine/layer/LayerProcessor.h"
#include "engine/output/EffectTail.h"
#include "engine/output/MasterFinisher.h"
#include "engine/render/RenderRequest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <memory>

namespace zunor
{
namespace
{
constexpr int pollInterval = 2048;

// The largest magnitudes of the mix the pass's stems add up to and of the
// stems themselves. The mix is summed here as the pass would have summed
// it, layer by layer in order from silence, without being stored.
struct PassPeaks
{
    float mix = 0.0f;
    std::array<float, preparedLayerCount> layers {};

    float largest() const noexcept
    {
        return std::max (mix, *std::max_element (layers.begin(), layers.end()));
    }
};

PassPeaks measurePass (const RenderResult& result, int totalSamples) noexcept
{
    PassPeaks peaks;
    std::array<const float*, 2 * preparedLayerCount> channels {};
    std::size_t used = 0;

    for (std::size_t i = 0; i < preparedLayerCount; ++i)
    {
        const auto& layer = result.layers[i];
        peaks.layers[i] = layer.getMagnitude (0, layer.getNumSamples());

        if (! layer.hasBeenCleared() && layer.getNumSamples() >= totalSamples)
        {
            channels[2 * used] = layer.getReadPointer (0);
            channels[2 * used + 1] = layer.getReadPointer (1);
            ++used;
        }
    }

    float largest = 0.0f;

    for (int k = 0; k < totalSamples; ++k)
    {
        auto left = 0.0f;
        auto right = 0.0f;

        for (std::size_t u = 0; u < used; ++u)
        {
            left += channels[2 * u][k];
            right += channels[2 * u + 1][k];
        }

        largest = std::max ({ largest, std::abs (left), std::abs (right) });
    }

    peaks.mix = largest;
    return peaks;
}

void setPeaks (RenderResult& result, const PassPeaks& peaks, float gain) noexcept
{
    result.visualMixPeak = peaks.mix * gain;

    for (std::size_t i = 0; i < preparedLayerCount; ++i)
        result.layerPeaks[i] = peaks.layers[i] * gain;
}

double normalisationGain (float peak, float masterDb) noexcept
{
    return std::min (1.0, 0.93 / std::max (static_cast<double> (peak), 1.0e-9))
           * std::pow (10.0, static_cast<double> (masterDb) / 20.0);
}

// Whether every sample is +0, the value memory handed over zeroed already
// holds (a -0 is written like any other value).
bool isZeroedRun (const float* samples, std::size_t count) noexcept
{
    std::uint32_t bits = 0;

    for (std::size_t k = 0; k < count; ++k)
        bits |= std::bit_cast<std::uint32_t> (samples[k]);

    return bits == 0;
}

// Scales one channel as the buffer's applyGain would, leaving stretches of
// +0 (which the gain leaves as they are) unwritten, so pages of a stem that
// stayed silent still take up no room.
void scaleChannel (float* samples, int count, float gain) noexcept
{
    constexpr int stretch = 1024;

    for (int first = 0; first < count; first += stretch)
    {
        const auto length = std::min (stretch, count - first);

        if (! isZeroedRun (samples + first, static_cast<std::size_t> (length)))
            juce::FloatVectorOperations::multiply (samples + first, gain, length);
    }
}

// The frames of one poll interval of a layer, interleaved as the run form
// of the chain takes them.
struct PassPiece
{
    std::array<float, 2 * pollInterval> input;
    std::array<float, 2 * pollInterval> output;
    std::array<double, pollInterval> times;
};

// Scales every layer, fades its last 3 ms to exactly 0 and sums the mix.
void mixDown (RenderResult& result, int totalSamples, double rate)
{
    result.mix.clear();

    const auto fadeLength = 0.003 * rate;
    const auto fadeSamples = static_cast<int> (std::ceil (fadeLength));
    const auto fadeStart = std::max (0, totalSamples - fadeSamples - 1);

    for (auto& layer : result.layers)
    {
        if (layer.hasBeenCleared())
            continue;

        const auto gain = result.outputGain;

        if (gain == 0.0f)
            layer.clear();
        else if (gain != 1.0f)
            for (int channel = 0; channel < 2; ++channel)
                scaleChannel (layer.getWritePointer (channel), totalSamples, gain);

        for (int channel = 0; channel < 2; ++channel)
        {
            auto* samples = layer.getWritePointer (channel);

            for (int j = fadeStart; j < totalSamples; ++j)
            {
                const auto remaining = static_cast<double> (totalSamples - j - 1);
                samples[j] *= static_cast<float> (std::clamp (remaining / fadeLength, 0.0, 1.0));
            }
        }

        result.mix.addFrom (0, 0, layer, 0, 0, totalSamples);
        result.mix.addFrom (1, 0, layer, 1, 0, totalSamples);
    }
}

void measureMix (RenderResult& result, int totalSamples) noexcept
{
    const auto peak = result.mix.getMagnitude (0, totalSamples);
    result.peakDb = peak > 0.0f ? std::max (20.0f * std::log10 (peak), -100.0f) : -100.0f;

    double sum = 0.0;

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto* samples = result.mix.getReadPointer (channel);

        for (int k = 0; k < totalSamples; ++k)
            sum += static_cast<double> (samples[k]) * static_cast<double> (samples[k]);
    }

    const auto rms = std::sqrt (sum / (2.0 * static_cast<double> (totalSamples)));
    result.rmsDb = rms > 0.0 ? static_cast<float> (std::max (20.0 * std::log10 (rms), -100.0)) : -100.0f;
}
} // namespace

bool isNeutralEnvelope (const VolumeEnvelope& envelope) noexcept
{
    if (envelope.fadeIn > 0.0f || envelope.fadeOut > 0.0f)
        return false;

    for (const auto& point : envelope.points)
        if (point.y != 1.0f)
            return false;

    return true;
}

bool needsEnvelopePass (const RenderSettings& workingSettings) noexcept
{
    if (! isNeutralEnvelope (workingSettings.volume))
        return true;

    for (const auto& layer : workingSettings.layers)
        if (layer.enabled && ! isNeutralEnvelope (layer.volume))
            return true;

    return false;
}

bool runLayerStems (RenderResult& result,
                    const PreparedLayers& prepared,
                    const RenderSettings& working,
                    LayerProcessor& processor,
                    int totalSamples,
                    bool applyVolumeEnvelopes,
                    PassProgress pass,
                    const std::atomic<bool>* cancel,
                    const std::function<void (float)>& progress)
{
    const auto rate = working.sampleRate;
    const auto total = static_cast<double> (totalSamples);
    auto piece = std::make_unique<PassPiece>();

    for (std::size_t i = 0; i < preparedLayerCount; ++i)
    {
        // Every sample of a playing layer's stem is written below, so only
        // the stems of layers that are off need clearing.
        if (! working.layers[i].enabled)
        {
            result.layers[i].clear();
            continue;
        }

        processor.reset();

        const auto start = static_cast<double> (working.layers[i].startSeconds);
        const auto offset = static_cast<std::int64_t> (std::nearbyint (start * rate));
        const auto& source = prepared.layerAudio[i];
        const auto sourceLength = static_cast<std::int64_t> (source.getNumSamples());
        const auto sourceChannels = source.getNumChannels();
        const float* sourceLeft = sourceChannels > 0 ? source.getReadPointer (0) : nullptr;
        const float* sourceRight = sourceChannels > 0 ? source.getReadPointer (std::min (1, sourceChannels - 1)) : nullptr;

        // A stem sized as silence holds zeroed memory; pieces of exact
        // silence are then left unwritten and their pages take up no room
        // (a layer that starts late, or falls silent before the end).
        const auto zeroed = result.layers[i].hasBeenCleared();
        auto* layerLeft = result.layers[i].getWritePointer (0);
        auto* layerRight = result.layers[i].getWritePointer (1);

        for (int first = 0; first < totalSamples; first += pollInterval)
        {
            if (isCancelSet (cancel))
            {
                cancelRender (result);
                return false;
            }

            if (progress)
            {
                const auto layerFraction = static_cast<double> (first) / total + static_cast<double> (i);
                progress (static_cast<float> (layerFraction * pass.span / 8.0 + pass.base));
            }

            const auto frames = std::min (pollInterval, totalSamples - first);
            auto* input = piece->input.data();

            for (int n = 0; n < frames; ++n)
            {
                const auto k = first + n;
                const auto j = static_cast<std::int64_t> (k) - offset;
                const auto inside = sourceLeft != nullptr && j >= 0 && j < sourceLength;
                input[2 * n] = inside ? sourceLeft[j] : 0.0f;
                input[2 * n + 1] = inside ? sourceRight[j] : 0.0f;
                piece->times[static_cast<std::size_t> (n)] = static_cast<double> (k) / rate;
            }

            auto* output = piece->output.data();
            processLayerRun (&processor, output, input, frames, working, i, piece->times.data(), false,
                             applyVolumeEnvelopes, false, LayerTimingOverride {}, 0.0f, nullptr);

            if (zeroed && isZeroedRun (output, static_cast<std::size_t> (2 * frames)))
                continue;

            for (int n = 0; n < frames; ++n)
            {
                layerLeft[first + n] = output[2 * n];
                layerRight[first + n] = output[2 * n + 1];
            }
        }
    }

    return true;
}

bool runLayerPass (RenderResult& result,
                   const PreparedLayers& prepared,
                   const RenderSettings& working,
                   LayerProcessor& processor,
                   int totalSamples,
                   bool applyVolumeEnvelopes,
                   PassProgress pass,
                   const std::atomic<bool>* cancel,
                   const std::function<void (float)>& progress)
{
    if (! runLayerStems (result, prepared, working, processor, totalSamples, applyVolumeEnvelopes, pass, cancel, progress))
        return false;

    // Layer by layer in order from silence, as the stems are heard together.
    result.mix.clear();

    for (std::size_t i = 0; i < preparedLayerCount; ++i)
    {
        if (! working.layers[i].enabled)
            continue;

        for (int channel = 0; channel < 2; ++channel)
        {
            auto* mix = result.mix.getWritePointer (channel);
            const auto* stem = result.layers[i].getReadPointer (channel);

            for (int k = 0; k < totalSamples; ++k)
                mix[k] += stem[k];
        }
    }

    return true;
}

bool renderOutputHalf (RenderResult& result,
                       const PreparedLayers& prepared,
                       const RenderSettings& working,
                       std::int64_t finiteSamples,
                       const std::atomic<bool>* cancel,
                       const std::function<void (float)>& progress)
{
    const auto rate = working.sampleRate;
    result.tailSeconds = effectTailSeconds (working);
    const auto tailSamples = static_cast<std::int64_t> (std::ceil (result.tailSeconds * rate));
    const auto totalSamples = static_cast<int> (finiteSamples + tailSamples);

    // The mix is sized only once the chain has gone (below): memory the
    // allocator hands over again from its own free space is zeroed by
    // writing, so a mix sized now could take up its full room beside the
    // chain long before anything is mixed into it.
    releaseBuffer (result.mix);

    for (auto& layer : result.layers)
        sizeAsSilence (layer, totalSamples);

    returnFreedMemory();

    // The layers take their turns through one chain, which each layer's pass
    // first resets to the state after prepare: one chain's delay lines in
    // memory in place of eight. The passes write only the stems; the mix is
    // summed once the chain has gone, so the two never take up room together.
    auto processor = LayerProcessor::create();
    processor->prepare (rate);

    const auto secondPass = needsEnvelopePass (working);
    const auto firstPass = secondPass ? PassProgress { 0.73, 0.13 } : PassProgress { 0.73, 0.26 };

    if (! runLayerStems (result, prepared, working, *processor, totalSamples, false, firstPass, cancel, progress))
        return false;

    const auto peaks0 = measurePass (result, totalSamples);
    const auto peak0 = peaks0.largest();
    const auto gain = static_cast<float> (normalisationGain (peak0, working.master));
    result.outputGain = gain;
    setPeaks (result, peaks0, gain);

    if (secondPass)
    {
        if (! runLayerStems (result, prepared, working, *processor, totalSamples, true, PassProgress { 0.86, 0.13 },
                             cancel, progress))
            return false;

        const auto peak1 = measurePass (result, totalSamples).largest();
        const auto gain1 = static_cast<float> (normalisationGain (std::max (peak0, peak1), working.master));
        const auto scale = gain1 / std::max (gain, 1.0e-12f);
        result.visualMixPeak *= scale;

        for (auto& layerPeak : result.layerPeaks)
            layerPeak *= scale;

        result.outputGain = gain1;
    }

    processor.reset();
    returnFreedMemory();
    sizeAsSilence (result.mix, totalSamples);

    mixDown (result, totalSamples, rate);

    MasterFinisher::finishRender (result, working.finish, cancel);

    if (result.cancelled)
        return false;

    measureMix (result, totalSamples);
    return true;
}
} // namespace zunor
