#include "engine/render/LiveLayerVoice.h"
#include "engine/render/LiveSourceMaterial.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

// One second of one layer's raw signal, sample by sample (the reference
// form) or, with a second argument of 1, in runs of 64 frames as live
// playback runs it between events.
void renderSecond (benchmark::State& state)
{
    const auto engine = static_cast<int> (state.range (0));
    const auto inRuns = state.range (1) != 0;
    const auto material = materialFor (engine == 0 ? 0 : 1);
    zunor::RenderSettings settings;
    settings.duration = 4.0;
    settings.layers[0].engine = engine;
    settings.layers[0].enabled = true;

    zunor::LiveLayerVoice voice;
    voice.prepare (sampleRate);
    constexpr int runFrames = 64;
    std::array<double, runFrames> times {};
    std::array<float, 2 * runFrames> run {};

    for (auto _ : state)
    {
        voice.reset (settings.layers[0], 7419u);
        std::array<float, 2> out {};
        float sum = 0.0f;

        for (int i = 0; i < blockSamples;)
        {
            if (inRuns)
            {
                const auto count = std::min (runFrames, blockSamples - i);

                for (int k = 0; k < count; ++k)
                    times[static_cast<std::size_t> (k)] = static_cast<double> (i + k) / sampleRate;

                voice.renderRun (run.data(), static_cast<std::size_t> (count), material.get(), settings, 0, times.data(), 0.0f);
                sum += run[0];
                i += count;
            }
            else
            {
                voice.renderBlock (out, material.get(), settings, 0, static_cast<double> (i) / sampleRate, 0.0f);
                sum += out[0];
                ++i;
            }
        }

        benchmark::DoNotOptimize (sum);
    }

    // Seconds of layer signal made per second of work.
    state.counters["realTimeFactor"] = benchmark::Counter (1.0, benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

// Engines: 0 Spectral, 1 Granular, 2 Air, 3 Sub, 4 Sampler, 5 Synth; then frames (0) or runs (1).
BENCHMARK (renderSecond)
    ->Name ("BM_LiveLayerVoiceSecond")
    ->ArgNames ({ "engine", "runs" })
    ->ArgsProduct ({ { 0, 1, 2, 3, 4, 5 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond);
