/*
 * Times the shared space processor under full send load, once with frames handed over singly and
 * once in runs of 64. Both benchmarks use one routine that prepares a processor, fills one block
 * with noise and replays that block in every iteration. The processor and the running frame count
 * carry on from one iteration to the next, so the sends keep moving in time while the input
 * repeats.
 */
#include "engine/output/SharedSpaceProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

    // One send is unlinked and follows three points of its own, falling from 1.0 to 0.2 halfway
    // and rising again to 0.8.
    settings.layers[1].spatialSends[0].linked = false;
    settings.layers[1].spatialSends[0].curve = { { 0.0f, 1.0f, 0, 0.0f }, { 0.5f, 0.2f, 1, 0.0f }, { 1.0f, 0.8f, 0, 0.0f } };
    return settings;
}

// Every layer sends noise; `runFrames` 0 hands the frames over one by one,
// otherwise in runs of that length.
void runAllSends (benchmark::State& state, std::size_t runFrames)
{
    auto processor = zunor::SharedSpaceProcessor::create();
    processor.prepare (sampleRate);
    const auto settings = allSendsSettings();

    std::vector<zunor::StageFrame> input (blockSize);
    // The shifts below turn zero into zero for good, so the seed must not be 0; a fixed one gives
    // the same noise in every run.
    std::uint32_t seed = 7419u;

    for (auto& frame : input)
        for (std::size_t layer = 0; layer < zunor::layerSlotCount; ++layer)
            for (auto& v : frame.pairs[layer])
            {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                // The top 24 bits fit a float exactly; scaled by 2^-24 and shifted down, they give
                // values from -0.5 up to just under 0.5.
                v = static_cast<float> (seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
            }

    std::uint64_t n = 0;
    zunor::SharedReturns out;
    std::vector<zunor::SharedReturns> outs (std::max<std::size_t> (runFrames, 1));
    std::vector<double> times (outs.size());

    for (auto _ : state)
    {
        if (runFrames == 0)
        {
            for (const auto& frame : input)
            {
                // The time wraps after 384000 frames, which is 8 s: frame 384000 is at 0.0 again
                // and frame 408000 at 0.5.
                processor.process (out, zunor::SharedSpaceInputs { frame.pairs.data(), zunor::layerSlotCount }, settings,
                                   static_cast<double> (n % 384000) / sampleRate, false, 0.0, 0.0f, nullptr);
                benchmark::DoNotOptimize (out);
                ++n;
            }

            continue;
        }

        for (std::size_t start = 0; start < input.size(); start += runFrames)
        {
            const auto count = std::min (runFrames, input.size() - start);

            // The times are worked out inside the timed loop, as the single-frame path does in its
            // call, so both forms carry that cost.
            for (std::size_t k = 0; k < count; ++k)
                times[k] = static_cast<double> ((n + k) % 384000) / sampleRate;

            processor.processRun (outs.data(), input.data() + start, count, settings, times.data(), false, 0.0, 0.0f, nullptr);
            benchmark::DoNotOptimize (outs.data());
            benchmark::ClobberMemory();
            n += count;
        }
    }

    state.SetItemsProcessed (static_cast<std::int64_t> (state.iterations()) * static_cast<std::int64_t> (blockSize));
    // Frames per second, inverted to give seconds per frame.
    state.counters["time_per_frame"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Seconds of audio rendered per second of processing.
    state.counters["realtime_factor"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize / sampleRate,
                                                          benchmark::Counter::kIsRate);
}

void SharedSpaceAllSends (benchmark::State& state)
{
    runAllSends (state, 0);
}

void SharedSpaceAllSendsRun (benchmark::State& state)
{
    runAllSends (state, 64);
}
} // namespace

BENCHMARK (SharedSpaceAllSends)->Unit (benchmark::kMillisecond);
BENCHMARK (SharedSpaceAllSendsRun)->Unit (benchmark::kMillisecond);
