#pragma once

#include "engine/layer/LayerChain.h"
#include "settings/RenderSettings.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zunor::test
{
using Frame = std::array<float, 2>;

// Settings with only layer 1 playing, flat at unity: a constant evolution
// curve of 1 (full gain curve and brightness), no space, full width, no
// automatic pan, 0 dB.
inline RenderSettings plainLayerSettings()
{
    RenderSettings settings;

    for (auto& layer : settings.layers)
        layer.enabled = false;

    auto& layer = settings.layers[0];
    layer.enabled = true;
    layer.engine = 0;
    layer.gain = 0.0f;
    layer.curveLinked = false;
    layer.curve = { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } };
    layer.spaceLinked = false;
    layer.space.amount = 0.0f;
    layer.widthLinked = false;
    layer.width.amount = 1.0f;
    layer.motionLinked = false;
    layer.motion = 0.0f;
    return settings;
}

// The plain layer with every stage of the chain switched on, including the
// oversampled distortion, the resonator, the reverb's early reflections and
// tail motion, a pulse pattern and the motion matrix.
inline RenderSettings everyEffectSettings()
{
    auto settings = plainLayerSettings();
    auto& layer = settings.layers[0];
    layer.ember.amount = 0.6f;
    layer.drive.amount = 0.5f;
    layer.chorus.amount = 0.5f;
    layer.phaser.amount = 0.5f;
    layer.delay.amount = 0.5f;
    layer.delayDuck = 0.3f;
    layer.resonance.amount = 0.4f;
    layer.space.amount = 0.5f;
    layer.width.amount = 0.6f;
    layer.pulse.amount = 0.5f;
    layer.pulse.modulation = 0.5f;
    layer.motion = 0.5f;
    layer.reverbEarly = 0.5f;
    layer.reverbMotion = 0.3f;
    layer.pulsePattern.enabled = true;
    layer.pulsePattern.steps[2].mode = 2;
    layer.pulsePattern.steps[5].mode = 1;
    layer.pulsePattern.steps[3].ratchets = 3;
    layer.pulsePattern = sanitisePulsePattern (layer.pulsePattern);

    settings.modulation.enabled = true;
    auto& route = settings.modulation.routes[0];
    route.enabled = true;
    route.mask = 1;
    route.source = 2; // LFO 1
    route.destination = 0; // pitch
    route.depth = 0.2f;
    auto& second = settings.modulation.routes[1];
    second.enabled = true;
    second.mask = 1;
    second.source = 5; // smooth random
    second.destination = 3; // filter octaves
    second.depth = 0.3f;
    return settings;
}

// Deterministic white noise in -amplitude..amplitude.
class Noise
{
public:
    explicit Noise (std::uint32_t seed = 7419u) : state (seed) {}

    float next (float amplitude) noexcept
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return amplitude * (static_cast<float> (state >> 8) * (2.0f / 16777216.0f) - 1.0f);
    }

private:
    std::uint32_t state;
};

inline Frame processAt (LayerProcessor& processor, const RenderSettings& settings, Frame input, double time,
                        std::size_t layerIndex = 0)
{
    Frame out {};
    processLayerSample (&processor, out.data(), input.data(), settings, layerIndex, time,
                        false, true, false, {}, 0.0f, -1.0f);
    return out;
}

// Runs `count` samples from sample `first` with the input made by `source(n)`.
template <typename Source>
std::vector<Frame> render (LayerProcessor& processor, const RenderSettings& settings, std::size_t first,
                           std::size_t count, Source&& source)
{
    std::vector<Frame> output;
    output.reserve (count);

    for (std::size_t n = first; n < first + count; ++n)
        output.push_back (processAt (processor, settings, source (n), static_cast<double> (n) / processor.fs));

    return output;
}
} // namespace zunor::test
