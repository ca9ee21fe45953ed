#include "engine/output/SharedSpaceProcessor.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr std::size_t blockSize = 4800;

// Every layer on and sending to all three returns, each send moving with a curve.
zunor::RenderSettings allSendsSettings()
{
    zunor::RenderSettings settings;
    settings.sharedSpaceEnabled = true;

    for (auto& layer : settings.layers)
    {
        layer.enabled = true;

        for (auto& send : layer.spatialSends)
        {
            send.amount = 0.5f;
            send.modulation = 0.5f;
        }
    }

    settings.layers[1].spatialSends[0].linked = false;
    settings.layers[1].spatialSends[0].curve = { { 0.0f, 1.0f, 0, 0.0f }, { 0.5f, 0.2f, 1, 0.0f }, { 1.0f, 0.8f, 0, 0.0f } };
    return settings;
}

void SharedSpaceAllSends (benchmark::State& state)
{
    auto processor = zunor::SharedSpaceProcessor::create();
    processor.prepare (sampleRate);
    const auto settings = allSendsSettings();

    std::vector<std::array<std::array<float, 2>, zunor::layerSlotCount>> input (blockSize);
    std::uint32_t seed = 7419u;

    for (auto& frame : input)
        for (auto& layer : frame)
            for (auto& v : layer)
            {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                v = static_cast<float> (seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
            }

    std::uint64_t n = 0;
    zunor::SharedReturns out;

    for (auto _ : state)
    {
        for (const auto& frame : input)
        {
            processor.process (out, frame, settings, static_cast<double> (n % 384000) / sampleRate, false, 0.0, 0.0f, nullptr);
            benchmark::DoNotOptimize (out);
            ++n;
        }
    }

    state.SetItemsProcessed (static_cast<std::int64_t> (state.iterations()) * static_cast<std::int64_t> (blockSize));
    state.counters["time_per_frame"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of audio rendered per second of processing.
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize / sampleRate,
                                                          benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (SharedSpaceAllSends)->Unit (benchmark::kMillisecond);
