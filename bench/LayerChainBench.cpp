#include "engine/layer/LayerChain.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr std::size_t blockSize = 4800;

zunor::RenderSettings plainSettings()
{
    zunor::RenderSettings settings;

    for (auto& layer : settings.layers)
        layer.enabled = false;

    settings.layers[0].enabled = true;
    settings.layers[0].space.amount = 0.0f;
    settings.layers[0].spaceLinked = false;
    return settings;
}

zunor::RenderSettings everyEffectSettings()
{
    auto settings = plainSettings();
    auto& layer = settings.layers[0];
    layer.ember.amount = 0.6f;
    layer.drive.amount = 0.5f;
    layer.chorus.amount = 0.5f;
    layer.phaser.amount = 0.5f;
    layer.delay.amount = 0.5f;
    layer.resonance.amount = 0.4f;
    layer.space.amount = 0.5f;
    layer.widthLinked = false;
    layer.width.amount = 0.6f;
    layer.pulse.amount = 0.5f;
    layer.reverbEarly = 0.5f;
    layer.reverbMotion = 0.3f;
    settings.modulation.enabled = true;
    settings.modulation.routes[0].enabled = true;
    settings.modulation.routes[0].source = 2;
    settings.modulation.routes[0].destination = 0;
    settings.modulation.routes[0].depth = 0.2f;
    return settings;
}

void runLayerChain (benchmark::State& state, const zunor::RenderSettings& settings)
{
    auto processor = zunor::LayerProcessor::create();
    processor->prepare (sampleRate);

    std::vector<std::array<float, 2>> input (blockSize);
    std::uint32_t seed = 7419u;

    for (auto& frame : input)
        for (auto& v : frame)
        {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            v = static_cast<float> (seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
        }

    std::uint64_t n = 0;
    std::array<float, 2> out {};

    for (auto _ : state)
    {
        for (const auto& frame : input)
        {
            zunor::processLayerSample (processor.get(), out.data(), frame.data(), settings, 0,
                                       static_cast<double> (n % 240000) / sampleRate,
                                       false, true, false, {}, 0.0f, -1.0f);
            benchmark::DoNotOptimize (out);
            ++n;
        }
    }

    state.SetItemsProcessed (static_cast<std::int64_t> (state.iterations()) * static_cast<std::int64_t> (blockSize));
    state.counters["time_per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void LayerChainPlain (benchmark::State& state)
{
    runLayerChain (state, plainSettings());
}

void LayerChainEveryEffect (benchmark::State& state)
{
    runLayerChain (state, everyEffectSettings());
}
} // namespace

BENCHMARK (LayerChainPlain)->Unit (benchmark::kMillisecond);
BENCHMARK (LayerChainEveryEffect)->Unit (benchmark::kMillisecond);
