/*
 * Times the path from source audio to the samples a generator reads: a region is read at the
 * render rate, levels are built from such material, and positions are looked up in those levels at
 * a steady speed. A further benchmark evaluates a curve lane on its own. The level benchmarks
 * share material that is made once on first use, so its cost stays out of their loops.
 */
#include "engine/LayerUtilities.h"
#include "engine/generators/CurveLanes.h"
#include "engine/generators/SourceMaterial.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

namespace
{
constexpr double renderRate = 48000.0;
constexpr double sourceSeconds = 10.0;

// Ten seconds of stereo noise at the given rate.
zunor::SourceAudio noiseSource (double rate)
{
    zunor::SourceAudio audio;
    const auto samples = static_cast<int> (rate * sourceSeconds);
    audio.sampleRate = rate;
    audio.buffer.setSize (2, samples);
    // The seed is fixed, so a given rate has the same noise in every run; 44100 Hz makes 441000
    // samples a channel.
    std::uint32_t state = 7419u;

    for (int c = 0; c < 2; ++c)
    {
        auto* data = audio.buffer.getWritePointer (c);

        for (int i = 0; i < samples; ++i)
            data[i] = 0.5f * zunor::nextBipolarRandom (state);
    }

    return audio;
}

void readRegion (benchmark::State& state, double sourceRate)
{
    const auto source = noiseSource (sourceRate);

    for (auto _ : state)
    {
        auto material = zunor::readSourceRegion (source, renderRate, nullptr, 0, source.buffer.getNumSamples(), false);
        benchmark::DoNotOptimize (material[0].data());
    }

    // Seconds of source read per second of wall time.
    state.counters["realtime"] = benchmark::Counter (sourceSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

const zunor::MaterialChannels& tenSecondMaterial()
{
    static const auto material = [] {
        const auto source = noiseSource (renderRate);
        return zunor::readSourceRegion (source, renderRate, nullptr, 0, source.buffer.getNumSamples(), false);
    }();

    return material;
}

void buildLevels (benchmark::State& state, bool fine)
{
    const auto& material = tenSecondMaterial();

    for (auto _ : state)
    {
        auto levels = zunor::buildSourceLevels (material, nullptr, fine);
        benchmark::DoNotOptimize (levels.levels.data());
    }

    // The library multiplies this by the iteration count and divides by the elapsed time: 20
    // iterations in 0.5 s report 400.
    state.counters["realtime"] = benchmark::Counter (sourceSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

// One second of reads at a steady speed, as a pitched generator makes them.
void readLevels (benchmark::State& state, double ratio)
{
    // Both speeds read the same levels, built in the fine form, so only the ratio differs between
    // them.
    static const auto levels = zunor::buildSourceLevels (tenSecondMaterial(), nullptr, true);
    constexpr int reads = 48000;

    for (auto _ : state)
    {
        // Starting over each time keeps the reads inside the material: at ratio 1.9 the last one
        // is near sample 92200 of 480000.
        double position = 1000.0;
        // Summing both channels and handing the sum to the library keeps the compiler from
        // dropping the reads.
        float sum = 0.0f;

        for (int i = 0; i < reads; ++i)
        {
            const auto [left, right] = levels.read (position, ratio);
            sum += left + right;
            position += ratio;
        }

        benchmark::DoNotOptimize (sum);
    }

    state.SetItemsProcessed (state.iterations() * reads);
}

// An unlinked lane read forwards over an 8 s layer.
void readLane (benchmark::State& state)
{
    constexpr std::size_t samples = 8 * 48000;
    zunor::LaneReader lane;
    lane.points = zunor::sanitiseCurve (zunor::defaultEvolutionCurve());
    lane.count = samples;

    for (auto _ : state)
    {
        // Each pass begins at sample 0 again, so the cursor goes back too instead of staying where
        // the last pass ended.
        lane.cursor = 0;
        float sum = 0.0f;

        for (std::size_t c = 0; c < samples; ++c)
            sum += lane.valueAt (c);

        benchmark::DoNotOptimize (sum);
    }

    state.SetItemsProcessed (state.iterations() * static_cast<std::int64_t> (samples));
}
} // namespace

BENCHMARK_CAPTURE (readRegion, sameRate, 48000.0)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (readRegion, from44k1, 44100.0)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (readRegion, from96k, 96000.0)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (buildLevels, fine, true)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (buildLevels, coarse, false)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (readLevels, unitSpeed, 1.0)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (readLevels, blendedOctaves, 1.9)->Unit (benchmark::kMillisecond);
BENCHMARK (readLane)->Unit (benchmark::kMillisecond);
