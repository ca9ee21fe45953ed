/*
 * Times zunor::prepareSustainSource on one shared ten-second stereo source, once with sustain
 * method 0 and once with method 1. Both benchmarks go through prepare, which fetches the source
 * before its timed loop, so generating the noise is never measured.
 */
#include "engine/generators/SustainSource.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double sourceSeconds = 10.0;

// Ten seconds of stereo noise whose level swells and fades, so levelling has work to do.
const zunor::SourceAudio& tenSecondSource()
{
    // Built on the first call and kept, so both methods work on identical samples.
    static const zunor::SourceAudio source = [] {
        zunor::SourceAudio audio;
        const auto samples = static_cast<int> (sampleRate * sourceSeconds);
        audio.sampleRate = sampleRate;
        audio.buffer.setSize (2, samples);
        std::uint32_t state = 7419u;

        for (int c = 0; c < 2; ++c)
        {
            auto* data = audio.buffer.getWritePointer (c);

            for (int i = 0; i < samples; ++i)
            {
                // Xorshift must start from a nonzero state, since zero would stay zero. The state
                // runs on into the second channel, so the channels differ.
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // The level moves between 0.05 and 0.55 over three seconds, peaking first at 0.75
                // s.
                const auto swell = 0.3f + 0.25f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * i / (3.0 * sampleRate)));
                // The top 24 bits fit a float exactly and map to -1 up to just below 1.
                data[i] = (static_cast<float> (state >> 8) * (1.0f / 16777216.0f) * 2.0f - 1.0f) * swell;
            }
        }

        return audio;
    }();

    return source;
}

void prepare (benchmark::State& state, std::int32_t method)
{
    const auto& source = tenSecondSource();
    zunor::LayerSettings layer;
    layer.sustainEnabled = true;
    layer.sustainMethod = method;

    for (auto _ : state)
    {
        auto result = zunor::prepareSustainSource (source, layer, nullptr, {});
        benchmark::DoNotOptimize (result);

        if (result == nullptr)
            state.SkipWithError ("preparation failed");
    }

    // Seconds of source prepared per second of work.
    state.counters["sourceSecondsPerSecond"] = benchmark::Counter (sourceSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SustainLevelLoop10s (benchmark::State& state) { prepare (state, 0); }
void BM_SpectralReservoir10s (benchmark::State& state) { prepare (state, 1); }
} // namespace

BENCHMARK (BM_SustainLevelLoop10s)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SpectralReservoir10s)->Unit (benchmark::kMillisecond);
