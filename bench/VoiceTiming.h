#pragma once

#include "engine/vedazar/ShepardTexture.h"
#include "engine/vedazar/ShepardVoice.h"
#include "settings/RenderSettings.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace zunor::bench
{
// Times one voice as the live engine drives it, its cycle position running
// over ten seconds: a quarter second to pass the fade-in and place every
// grain, then `framesPerIteration` samples per iteration; reports core_load,
// the share of one core the voice takes.
inline void timeVoice (benchmark::State& state, double sampleRate, int framesPerIteration, const ShepardSettings& tone,
                       const ShepardTexture* texture, const LayerSettings& layer, const RenderSettings& sound,
                       bool spectral)
{
    auto voice = std::make_unique<ShepardVoice>();
    voice->prepare (sampleRate);
    voice->reset (tone, 7419u, 0.0f);

    std::pair<float, float> out;
    std::int64_t frame = 0;
    const auto render = [&]
    {
        const auto cycle = static_cast<float> (static_cast<double> (frame % 480000) / 480000.0);
        voice->renderSample (out, texture, &layer, &sound, cycle, spectral);
        ++frame;
    };

    for (int i = 0; i < static_cast<int> (sampleRate * 0.25); ++i)
        render();

    for (auto _ : state)
    {
        for (int i = 0; i < framesPerIteration; ++i)
            render();

        benchmark::DoNotOptimize (out);
    }

    const auto audioSeconds = static_cast<double> (state.iterations()) * framesPerIteration / sampleRate;
    state.counters["core_load"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace zunor::bench
