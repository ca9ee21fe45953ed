#include "engine/generators/DesignedSources.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace
{
constexpr double sampleRate = 48000.0;

void runDesignedSource (benchmark::State& state, int generation)
{
    const auto palette = static_cast<int> (state.range (0));
    double audioSeconds = 0.0;

    for (auto _ : state)
    {
        auto source = zunor::generateDesignedSource (palette, sampleRate, 7419u, generation);
        audioSeconds = source.buffer.getNumSamples() / source.sampleRate;
        benchmark::DoNotOptimize (source.buffer.getReadPointer (0));
    }

    // Seconds of stereo audio made per second of wall time.
    state.counters["realtime_factor"] = benchmark::Counter (audioSeconds * static_cast<double> (state.iterations()),
                                                            benchmark::Counter::kIsRate);
}

// Noise-and-oscillator generator, 3 s per source.
void DesignedSourceOriginal (benchmark::State& state)
{
    runDesignedSource (state, 1);
}

// Additive generator, 4 s per source; generation 3 also re-tunes every partial
// at the control rate.
void DesignedSourceAdditiveGeneration2 (benchmark::State& state)
{
    runDesignedSource (state, 2);
}

void DesignedSourceAdditiveGeneration3 (benchmark::State& state)
{
    runDesignedSource (state, 3);
}
} // namespace

BENCHMARK (DesignedSourceOriginal)->DenseRange (0, 5)->Unit (benchmark::kMillisecond);
BENCHMARK (DesignedSourceAdditiveGeneration2)->Arg (0)->Arg (3)->Arg (10)->Unit (benchmark::kMillisecond);
BENCHMARK (DesignedSourceAdditiveGeneration3)->DenseRange (0, 11)->Unit (benchmark::kMillisecond);
