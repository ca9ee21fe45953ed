/*
 * Measures how fast the layer generators fill eight seconds of stereo at 48 kHz. Each benchmark
 * sets up its inputs before the loop, then clears one buffer and calls a generator per pass. The
 * spectral, granular and sampler runs read the synthetic source from benchMaterial, while SubLayer
 * takes no source. GranularLayer and SamplerLayer share levelReadingLayer, which hands over an
 * unused copy of the source in each pass. Results go out through addRealTimeFactor, so the figures
 * can be compared across generators.
 */
#include "engine/LayerUtilities.h"
#include "engine/generators/CurveLanes.h"
#include "engine/generators/GranularGenerator.h"
#include "engine/generators/SamplerGenerator.h"
#include "engine/generators/SpectralGenerator.h"
#include "engine/generators/SubGenerator.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double layerSeconds = 8.0;
// 8 s at 48000 Hz gives 384000 samples, the size of the layer buffers and of the main curve table
// alike.
constexpr int layerLength = static_cast<int> (layerSeconds * sampleRate);

// Four seconds of stereo material: two detuned tones over a little noise.
zunor::SourceMaterialEntry benchMaterial()
{
    constexpr std::size_t samples = 4 * 48000;
    zunor::SourceMaterialEntry entry;
    // Both channels draw from this one state in turn, so their noise differs, and the fixed seed
    // gives the same material on each run.
    std::uint32_t state = 7419u;

    for (auto& channel : entry.channels)
        channel.resize (samples);

    for (std::size_t k = 0; k < samples; ++k)
    {
        const auto t = static_cast<double> (k) / sampleRate;
        entry.channels[0][k] = static_cast<float> (0.3 * std::sin (2.0 * 3.14159265358979 * 220.0 * t)) + 0.05f * zunor::nextBipolarRandom (state);
        entry.channels[1][k] = static_cast<float> (0.3 * std::sin (2.0 * 3.14159265358979 * 221.5 * t)) + 0.05f * zunor::nextBipolarRandom (state);
    }

    return entry;
}

// A rising pitch lane and a falling density lane, as a typical zunor has.
struct BenchCurves
{
    // mainTable is filled in the initialiser list because the body already passes it to
    // prepareLayerLanes.
    BenchCurves()
        : mainTable (zunor::renderCurveTable ({ { 0.0f, 0.0f, 1, 0.0f }, { 1.0f, 1.0f, 0, 0.0f } }, layerLength))
    {
        zunor::LayerSettings layer;
        layer.densityCurve = { false, { { 0.0f, 1.0f, 0, 0.0f }, { 1.0f, 0.3f, 0, 0.0f } } };
        zunor::prepareLayerLanes (lanes, layer, mainTable);
    }

    zunor::CurveTable mainTable;
    zunor::LayerLanes lanes;
};

void addRealTimeFactor (benchmark::State& state)
{
    // kIsRate divides by the measured time: 10 passes that take 0.4 s give 80 / 0.4, a factor of
    // 200.
    state.counters["realtime"] = benchmark::Counter (layerSeconds * static_cast<double> (state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

void SpectralLayer (benchmark::State& state)
{
    const auto entry = benchMaterial();
    BenchCurves curves;
    zunor::EffectiveLayerValues values;
    // Benchmark arguments are integers, so the texture comes as a percentage: 20 becomes 0.2.
    values.texture = static_cast<float> (state.range (0)) / 100.0f;
    juce::AudioBuffer<float> layer (2, layerLength);
    // An empty callback. generation takes its address, so it is declared first and outlives it.
    const std::function<void (float)> progress;
    const zunor::LayerGeneration generation { 0, sampleRate, nullptr, &progress };

    for (auto _ : state)
    {
        // Starts each pass from silence instead of the last pass's output; unlike in
        // levelReadingLayer, the clear is part of the time.
        layer.clear();
        benchmark::DoNotOptimize (zunor::generateSpectralLayer (layer, entry.channels, values, curves.mainTable,
                                                                curves.lanes, generation));
    }

    state.SetLabel ("N=" + std::to_string (1 << zunor::spectralFftOrder (values.texture, sampleRate)));
    addRealTimeFactor (state);
}

// The first layer of an entry also builds its source levels; that is timed too.
template <typename Generate>
void levelReadingLayer (benchmark::State& state, Generate generate)
{
    const auto material = benchMaterial();
    BenchCurves curves;
    zunor::EffectiveLayerValues values;
    const auto revision = static_cast<std::int32_t> (state.range (0));
    juce::AudioBuffer<float> layer (2, layerLength);
    const std::function<void (float)> progress;
    const zunor::LayerGeneration generation { 0, sampleRate, nullptr, &progress };

    for (auto _ : state)
    {
        state.PauseTiming();
        // A new copy in each pass, made with the timer stopped. The generator builds levels into
        // the entry it is given, so reusing one entry would time that work in the first pass
        // alone.
        auto entry = material;
        layer.clear();
        state.ResumeTiming();
        benchmark::DoNotOptimize (generate (layer, entry, revision, values, curves.lanes, generation));
    }

    state.SetLabel (revision >= 2 ? "fine levels" : "coarse levels");
    addRealTimeFactor (state);
}

void GranularLayer (benchmark::State& state)
{
    levelReadingLayer (state, zunor::generateGranularLayer);
}

// The dense cloud of a riser: 140 ms grains at density 0.85, about ten
// overlapping at each sample, read from fine levels made once outside the timing.
void GranularCloud (benchmark::State& state)
{
    auto entry = benchMaterial();
    BenchCurves curves;
    zunor::EffectiveLayerValues values;
    values.density = 0.85f;
    values.grainSizeMs = 140.0f;
    juce::AudioBuffer<float> layer (2, layerLength);
    const std::function<void (float)> progress;
    const zunor::LayerGeneration generation { 0, sampleRate, nullptr, &progress };
    // Called for what it leaves in entry, hence the dropped result. The revision, 2, must match
    // the one passed in the loop, or the levels made here are not the ones the generator asks for.
    static_cast<void> (zunor::sourceLevelsFor (entry, 2, nullptr));

    for (auto _ : state)
    {
        layer.clear();
        benchmark::DoNotOptimize (zunor::generateGranularLayer (layer, entry, 2, values, curves.lanes, generation));
    }

    addRealTimeFactor (state);
}

void SamplerLayer (benchmark::State& state)
{
    levelReadingLayer (state, zunor::generateSamplerLayer);
}

void SubLayer (benchmark::State& state)
{
    BenchCurves curves;
    zunor::EffectiveLayerValues values;
    juce::AudioBuffer<float> layer (2, layerLength);
    const std::function<void (float)> progress;
    const zunor::LayerGeneration generation { 0, sampleRate, nullptr, &progress };

    for (auto _ : state)
    {
        layer.clear();
        benchmark::DoNotOptimize (zunor::generateSubLayer (layer, 45.0f, 0.15f, values, curves.lanes, generation));
    }

    addRealTimeFactor (state);
}
} // namespace

// Textures 0.2, 0.6 and 0.9: FFT sizes 2048, 4096 and 8192 at 48 kHz.
BENCHMARK (SpectralLayer)->Arg (20)->Arg (60)->Arg (90)->Unit (benchmark::kMillisecond);
// The argument is the revision that levelReadingLayer passes on: 2 reads fine levels, 1 coarse
// ones.
BENCHMARK (GranularLayer)->Arg (2)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (GranularCloud)->Unit (benchmark::kMillisecond);
BENCHMARK (SamplerLayer)->Arg (2)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (SubLayer)->Unit (benchmark::kMillisecond);
