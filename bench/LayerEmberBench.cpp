#include "bench/BenchSignals.h"
#include "engine/layer/LayerEffects.h"
#include "engine/layer/LayerProcessor.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

// The ember alone on eight layer processors side by side, in runs of 64
// frames as the chain hands them over: steady at one amount, or with the
// amount gliding and gaps where it rests, so that pieces of every length
// come through.
namespace
{
constexpr std::size_t processorCount = 8;
constexpr std::size_t framesPerIteration = 4800;
constexpr std::size_t runFrames = 64;
constexpr double sampleRate = 48000.0;

void runEmbers (benchmark::State& state, bool gliding)
{
    std::vector<zunor::LayerProcessor::Handle> processors;

    for (std::size_t p = 0; p < processorCount; ++p)
    {
        processors.push_back (zunor::LayerProcessor::create());
        processors.back()->prepare (sampleRate);
    }

    const auto noise = zunor::bench::noiseFrames (framesPerIteration, 0.5f);
    std::vector<float> input (2 * framesPerIteration), pairs (2 * runFrames);
    std::vector<float> amounts (framesPerIteration), lefts (runFrames, 1.0f), rights (runFrames, 0.9f);

    for (std::size_t f = 0; f < framesPerIteration; ++f)
    {
        // A swell keeps the bands' envelopes moving through their lift range.
        const auto swell = 0.02f + 0.98f * static_cast<float> (f) / static_cast<float> (framesPerIteration);
        input[2 * f] = swell * noise[f][0];
        input[2 * f + 1] = swell * noise[f][1];
        amounts[f] = gliding ? ((f / 700) % 4 == 3 && f % 3 != 0 ? 0.0f : 0.2f + 0.6f * static_cast<float> (f) / framesPerIteration)
                             : 0.5f;
    }

    static_assert (framesPerIteration % runFrames == 0);

    const auto block = [&]
    {
        for (std::size_t start = 0; start < framesPerIteration; start += runFrames)
        {
            for (auto& processor : processors)
            {
                std::copy (input.begin() + static_cast<std::ptrdiff_t> (2 * start),
                           input.begin() + static_cast<std::ptrdiff_t> (2 * (start + runFrames)), pairs.begin());
                zunor::processEmberRun (*processor, pairs.data(), amounts.data() + start, lefts.data(), rights.data(),
                                        static_cast<int> (runFrames));
                benchmark::DoNotOptimize (pairs.data());
            }
        }
    };

    block();

    for (auto _ : state)
        block();

    const auto audioSeconds = static_cast<double> (state.iterations()) * framesPerIteration / sampleRate;
    state.counters["core_load"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void LayerEmberEightRuns (benchmark::State& state)
{
    runEmbers (state, false);
}

void LayerEmberEightGlidingRuns (benchmark::State& state)
{
    runEmbers (state, true);
}
} // namespace

BENCHMARK (LayerEmberEightRuns)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (LayerEmberEightGlidingRuns)->Unit (benchmark::kMillisecond)->UseRealTime();
