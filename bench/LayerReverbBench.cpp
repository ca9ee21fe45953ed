#include "bench/BenchSignals.h"
#include "engine/layer/LayerReverb.h"
#include "engine/layer/ReverbStyles.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

// Eight layer reverbs side by side, as the live engine runs one per layer, so
// their lines compete for the cache as they do there. The plain case is what
// the tone slots set (no motion, no early reflections); the moving case takes
// a style with both.
namespace
{
constexpr std::size_t reverbCount = 8;
constexpr std::size_t framesPerIteration = 4800;

void runReverbs (benchmark::State& state, bool moving)
{
    const auto sampleRate = static_cast<double> (state.range (0));
    auto reverbs = std::make_unique<zunor::LayerReverb[]> (reverbCount);
    zunor::LayerSettings layer;

    if (moving)
        zunor::applyReverbStyle (layer, 3);

    for (std::size_t r = 0; r < reverbCount; ++r)
        reverbs[r].prepare (sampleRate);

    const auto input = zunor::bench::noiseFrames (framesPerIteration, 0.5f);
    std::uint64_t counter = 0;
    float out[2] {};

    const auto block = [&]
    {
        for (const auto& frame : input)
        {
            for (std::size_t r = 0; r < reverbCount; ++r)
                reverbs[r].process (out, frame.data(), layer, 0.82f, 3.0f, 0.48f, 150.0f, 24.0f, counter);

            benchmark::DoNotOptimize (out);
            ++counter;
        }
    };

    // Past the first pass through every line.
    for (int k = 0; k < static_cast<int> (1.2 * sampleRate) / static_cast<int> (framesPerIteration) + 1; ++k)
        block();

    for (auto _ : state)
        block();

    const auto audioSeconds = static_cast<double> (state.iterations()) * framesPerIteration / sampleRate;
    state.counters["core_load"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void LayerReverbEight (benchmark::State& state)
{
    runReverbs (state, false);
}

void LayerReverbEightMoving (benchmark::State& state)
{
    runReverbs (state, true);
}
} // namespace

BENCHMARK (LayerReverbEight)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (LayerReverbEightMoving)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
