#include "engine/render/LayerMixdown.h"

#include "engine/layer/LayerChain.h"
#include "engine/layer/LayerProcessor.h"
#include "engine/output/EffectTail.h"
#include "engine/output/MasterFinisher.h"
#include "engine/render/RenderRequest.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zunor
{
namespace
{
using Processors = std::array<LayerProcessor::Handle, preparedLayerCount>;

constexpr int pollInterval = 2048;

// Where one layer pass sits in the render's progress.
struct PassProgress
{
    double base = 0.73;
    double span = 0.26;
};

float largestMagnitude (const RenderResult& result) noexcept
{
    auto peak = result.mix.getMagnitude (0, result.mix.getNumSamples());

    for (const auto& layer : result.layers)
        peak = std::max (peak, layer.getMagnitude (0, layer.getNumSamples()));

    return peak;
}

void setPeaks (RenderResult& result, float gain) noexcept
{
    result.visualMixPeak = result.mix.getMagnitude (0, result.mix.getNumSamples()) * gain;

    for (std::size_t i = 0; i < preparedLayerCount; ++i)
        result.layerPeaks[i] = result.layers[i].getMagnitude (0, result.layers[i].getNumSamples()) * gain;
}

double normalisationGain (float peak, float masterDb) noexcept
{
    return std::min (1.0, 0.93 / std::max (static_cast<double> (peak), 1.0e-9))
           * std::pow (10.0, static_cast<double> (masterDb) / 20.0);
}

// One pass of every enabled layer through its chain into its buffer and the
// mix. False when cancelled; the result then holds no audio.
bool runLayerPass (RenderResult& result,
                   const PreparedLayers& prepared,
                   const RenderSettings& working,
                   Processors& processors,
                   int totalSamples,
                   bool applyVolumeEnvelopes,
                   PassProgress pass,
                   const std::atomic<bool>* cancel,
                   const std::function<void (float)>& progress)
{
    result.mix.clear();

    for (auto& layer : result.layers)
        layer.clear();

    const auto rate = working.sampleRate;
    const auto total = static_cast<double> (totalSamples);

    for (std::size_t i = 0; i < preparedLayerCount; ++i)
    {
        if (! working.layers[i].enabled)
            continue;

        auto* processor = processors[i].get();
        processor->reset();

        const auto start = static_cast<double> (working.layers[i].startSeconds);
        const auto offset = static_cast<std::int64_t> (std::nearbyint (start * rate));
        const auto& source = prepared.layerAudio[i];
        const auto sourceLength = static_cast<std::int64_t> (source.getNumSamples());
        const auto sourceChannels = source.getNumChannels();
        const float* sourceLeft = sourceChannels > 0 ? source.getReadPointer (0) : nullptr;
        const float* sourceRight = sourceChannels > 0 ? source.getReadPointer (std::min (1, sourceChannels - 1)) : nullptr;

        auto* layerLeft = result.layers[i].getWritePointer (0);
        auto* layerRight = result.layers[i].getWritePointer (1);
        auto* mixLeft = result.mix.getWritePointer (0);
        auto* mixRight = result.mix.getWritePointer (1);

        for (int k = 0; k < totalSamples; ++k)
        {
            if (k % pollInterval == 0)
            {
                if (isCancelSet (cancel))
                {
                    cancelRender (result);
                    return false;
                }

                if (progress)
                {
                    const auto layerFraction = static_cast<double> (k) / total + static_cast<double> (i);
                    progress (static_cast<float> (layerFraction * pass.span / 8.0 + pass.base));
                }
            }

            float input[2] = { 0.0f, 0.0f };
            const auto j = static_cast<std::int64_t> (k) - offset;

            if (sourceLeft != nullptr && j >= 0 && j < sourceLength)
            {
                input[0] = sourceLeft[j];
                input[1] = sourceRight[j];
            }

            float output[2] = { 0.0f, 0.0f };
            processLayerSample (processor, output, input, working, i, static_cast<double> (k) / rate, false,
                                applyVolumeEnvelopes, false, LayerTimingOverride {}, 0.0f, -1.0f);

            layerLeft[k] = output[0];
            layerRight[k] = output[1];
            mixLeft[k] += output[0];
            mixRight[k] += output[1];
        }
    }

    return true;
}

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

        layer.applyGain (result.outputGain);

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

    result.mix.setSize (2, totalSamples);

    for (auto& layer : result.layers)
        layer.setSize (2, totalSamples);

    Processors processors;

    for (std::size_t i = 0; i < preparedLayerCount; ++i)
    {
        processors[i] = LayerProcessor::create();

        if (working.layers[i].enabled)
            processors[i]->prepare (rate);
    }

    const auto secondPass = needsEnvelopePass (working);
    const auto firstPass = secondPass ? PassProgress { 0.73, 0.13 } : PassProgress { 0.73, 0.26 };

    if (! runLayerPass (result, prepared, working, processors, totalSamples, false, firstPass, cancel, progress))
        return false;

    const auto peak0 = largestMagnitude (result);
    const auto gain = static_cast<float> (normalisationGain (peak0, working.master));
    result.outputGain = gain;
    setPeaks (result, gain);

    if (secondPass)
    {
        if (! runLayerPass (result, prepared, working, processors, totalSamples, true, PassProgress { 0.86, 0.13 },
                            cancel, progress))
            return false;

        const auto peak1 = largestMagnitude (result);
        const auto gain1 = static_cast<float> (normalisationGain (std::max (peak0, peak1), working.master));
        const auto scale = gain1 / std::max (gain, 1.0e-12f);
        result.visualMixPeak *= scale;

        for (auto& layerPeak : result.layerPeaks)
            layerPeak *= scale;

        result.outputGain = gain1;
    }

    mixDown (result, totalSamples, rate);

    MasterFinisher::finishRender (result, working.finish, cancel);

    if (result.cancelled)
        return false;

    measureMix (result, totalSamples);
    return true;
}
} // namespace zunor
