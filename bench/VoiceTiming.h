#pragma once

#include "engine/vedazar/ShepardTexture.h"
#include "engine/vedazar/ShepardVoice.h"
#include "settings/RenderSettings.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <utility>

namespace zunor::bench
{
// Times one voice as the live engine drives it, its cycle position running
// over ten seconds: a quarter second to pass the fade-in and place every
// grain, then `framesPerIteration` samples per iteration; reports core_load,
// the share of one core the voice takes. runFrames > 0 plays runs of that
// many frames through the run form (framesPerIteration a multiple of it), as
// the engine's steady runs do; 0 plays sample by sample.
inline void timeVoice (benchmark::State& state, double sampleRate, int framesPerIteration, const ShepardSettings& tone,
                       const ShepardTexture* texture, const LayerSettings& layer, const RenderSettings& sound,
                       bool spectral, int runFrames = 0)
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

    constexpr int longestRun = 512;
    std::array<std::array<float, 2>, longestRun> outputs {};
    std::array<float, longestRun> cycles {};
    std::array<float, longestRun> pitches {};
    std::array<double, longestRun> forced {};
    forced.fill (-1.0);
    const auto run = std::clamp (runFrames, 0, longestRun);

    for (auto _ : state)
    {
        if (run == 0)
        {
            for (int i = 0; i < framesPerIteration; ++i)
                render();
        }
        else
        {
            for (int i = 0; i < framesPerIteration; i += run)
            {
                for (int k = 0; k < run; ++k, ++frame)
                    cycles[static_cast<std::size_t> (k)] = static_cast<float> (static_cast<double> (frame % 480000) / 480000.0);

                voice->renderRun (outputs.data(), run, texture, &layer, &sound, cycles.data(), pitches.data(), forced.data(),
                                  spectral);
            }

            out = { outputs[0][0], outputs[0][1] };
        }

        benchmark::DoNotOptimize (out);
    }

    const auto audioSeconds = static_cast<double> (state.iterations()) * framesPerIteration / sampleRate;
    state.counters["core_load"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace zunor::bench
