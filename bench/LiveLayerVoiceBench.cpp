#include "engine/render/LiveLayerVoice.h"
#include "engine/render/LiveSourceMaterial.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSamples = 48000;

// One second of a two-tone source, prepared once per engine kind.
std::shared_ptr<const zunor::LiveSourceMaterial> materialFor (int engine)
{
    zunor::SourceAudio source;
    source.sampleRate = sampleRate;
    source.buffer.setSize (2, blockSamples);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSamples; ++i)
            source.buffer.setSample (c, i, 0.3f * std::sin (0.031f * static_cast<float> (i)) + 0.2f * std::sin (0.0071f * static_cast<float> (i + c)));

    zunor::LayerSettings layer;
    layer.engine = engine;
    return zunor::prepareLiveSourceMaterial (source, layer, nullptr);
}

// One second of one layer's raw signal, sample by sample as live playback runs it.
void renderSecond (benchmark::State& state)
{
    const auto engine = static_cast<int> (state.range (0));
    const auto material = materialFor (engine == 0 ? 0 : 1);
    zunor::RenderSettings settings;
    settings.duration = 4.0;
    settings.layers[0].engine = engine;
    settings.layers[0].enabled = true;

    zunor::LiveLayerVoice voice;
    voice.prepare (sampleRate);

    for (auto _ : state)
    {
        voice.reset (settings.layers[0], 7419u);
        std::array<float, 2> out {};
        float sum = 0.0f;

        for (int i = 0; i < blockSamples; ++i)
        {
            voice.renderBlock (out, material.get(), settings, 0, static_cast<double> (i) / sampleRate, 0.0f);
            sum += out[0];
        }

        benchmark::DoNotOptimize (sum);
    }

    // Seconds of layer signal made per second of work.
    state.counters["realTimeFactor"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

// Engines: 0 Spectral, 1 Granular, 2 Air, 3 Sub, 4 Sampler, 5 Synth.
BENCHMARK (renderSecond)->Name ("BM_LiveLayerVoiceSecond")->DenseRange (0, 5)->Unit (benchmark::kMillisecond);
