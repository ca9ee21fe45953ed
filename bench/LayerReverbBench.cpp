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
// a style with both. The run cases take the same work in runs of 64 frames
// through processRun, as the engine's layers hand it over.
namespace
{
constexpr std::size_t reverbCount = 8;
constexpr std::size_t framesPerIteration = 4800;

constexpr int runFrames = 64;

void runReverbs (benchmark::State& state, bool moving, bool inRuns)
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

    std::vector<float> size (runFrames, 0.82f), decay (runFrames, 3.0f), damping (runFrames, 0.48f),
        lowCut (runFrames, 150.0f), predelay (runFrames, 24.0f);
    std::vector<float> runOut (2 * runFrames);
    static_assert (framesPerIteration % runFrames == 0);

    const auto block = [&]
    {
        if (inRuns)
        {
            for (std::size_t start = 0; start < framesPerIteration; start += runFrames)
            {
                for (std::size_t r = 0; r < reverbCount; ++r)
                {
                    reverbs[r].processRun (runOut.data(), input[start].data(), runFrames, layer, size.data(), decay.data(),
                                           damping.data(), lowCut.data(), predelay.data(), counter);
                    benchmark::DoNotOptimize (runOut.data());
                }

                counter += runFrames;
            }

            return;
        }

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
    runReverbs (state, false, false);
}

void LayerReverbEightMoving (benchmark::State& state)
{
    runReverbs (state, true, false);
}

void LayerReverbEightRuns (benchmark::State& state)
{
    runReverbs (state, false, true);
}

void LayerReverbEightMovingRuns (benchmark::State& state)
{
    runReverbs (state, true, true);
}
} // namespace

BENCHMARK (LayerReverbEight)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (LayerReverbEightMoving)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (LayerReverbEightRuns)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (LayerReverbEightMovingRuns)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
