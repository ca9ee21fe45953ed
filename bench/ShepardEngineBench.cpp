#include "bench/BenchSignals.h"
#include "engine/vedazar/ShepardEngine.h"
#include "engine/vedazar/ShepardTexture.h"
#include "engine/vedazar/ShepardVoice.h"
#include "settings/ShepardScene.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// The live Vedazar engine at full load: eight enabled layers (six tones of the
// partial-bank timbres, one Granular and one Spectral texture), the shared
// space and both finishers; then with every layer effect on, and with the
// harmonic timbres only. It runs on the audio thread, so its x_realtime must
// stay far above 1 (core_load, the share of one core, far below 1).
namespace
{
constexpr int framesPerIteration = 4800;

enum class Effects
{
    tone,  // what the tone slots set: pulse, ember, layer reverb
    every  // plus drive, chorus, phaser, echo and resonator on every layer
};

enum class Palette
{
    heaviest, // the partial-bank timbres and two textures
    additive, // eight tones of the harmonic timbres, for comparison
    tones     // what the processor plays by default: timbres 0-5, pulse, ember and a room send
};

// The eight tone layers the processor's playback benchmark plays.
std::unique_ptr<zunor::ShepardScene> toneScene()
{
    auto scene = std::make_unique<zunor::ShepardScene>();

    for (std::size_t i = 0; i < zunor::layerSlotCount; ++i)
    {
        auto& tone = scene->tones[i];
        tone.timbre = static_cast<std::int32_t> (i % 6);
        tone.centre = 220.0f * static_cast<float> (i + 1);
        tone.harmonics = 0.8f;
        tone.pulse = 0.3f;
        tone.ember = 0.4f;
        tone.space = 0.5f;

        auto& layer = scene->layers[i];
        layer.enabled = true;
        zunor::applyToneLayer (layer, tone);
        layer.spatialSends[0].amount = 0.3f;
    }

    scene->sharedSpaceEnabled = true;
    scene->finish.enabled = true;
    scene->stereo.enabled = true;
    return scene;
}

std::unique_ptr<zunor::ShepardScene> busyScene (Effects effects, Palette palette)
{
    if (palette == Palette::tones)
        return toneScene();

    auto scene = std::make_unique<zunor::ShepardScene>();
    constexpr std::int32_t heavyTimbres[] = { 9, 7, 8, 6, 9, 7, 0, 0 };
    constexpr std::int32_t additiveTimbres[] = { 1, 2, 3, 4, 5, 1, 3, 5 };

    for (std::size_t i = 0; i < zunor::layerSlotCount; ++i)
    {
        auto& tone = scene->tones[i];
        tone.timbre = palette == Palette::heaviest ? heavyTimbres[i] : additiveTimbres[i];
        tone.centre = 220.0f * static_cast<float> (i + 1);
        tone.range = 9.0f;
        tone.harmonics = 0.8f;
        tone.motion = 0.6f;
        tone.pulse = 0.4f;
        tone.ember = 0.5f;
        tone.space = 0.5f;
        tone.direction = i % 2 == 0 ? 1.0f : -1.0f;

        auto& layer = scene->layers[i];
        layer.enabled = true;
        zunor::applyToneLayer (layer, tone);
        layer.spatialSends[0].amount = 0.4f;
        layer.spatialSends[1].amount = 0.3f;
        layer.spatialSends[2].amount = 0.2f;
        layer.linkedCycles.modulationLinked = i % 2 == 0;
        layer.linkedCycles.travelLinked = i % 3 == 0;

        if (effects == Effects::every)
        {
            layer.drive.amount = 0.4f;
            layer.chorus.amount = 0.5f;
            layer.phaser.amount = 0.5f;
            layer.delay.amount = 0.4f;
            layer.resonance.amount = 0.5f;
        }
    }

    if (palette == Palette::heaviest)
    {
        const auto texture = zunor::bench::swellingNoiseTexture();
        scene->modes[6] = zunor::ShepardSourceMode::Granular;
        scene->modes[7] = zunor::ShepardSourceMode::Spectral;
        scene->layers[6].engine = 1;
        scene->layers[7].engine = 0;
        scene->textures[6] = texture;
        scene->textures[7] = texture;
    }

    scene->sharedSpaceEnabled = true;
    scene->finish.enabled = true;
    scene->finish.threshold = -24.0f;
    scene->finish.body = 2.0f;
    scene->finish.air = 3.0f;
    scene->stereo.enabled = true;
    scene->stereo.centerBass = true;
    scene->stereo.sideAir = 2.0f;

    scene->modulation.enabled = true;
    scene->modulation.routes[0] = { true, 0xff, -1, 2, 0, 0.1f, true }; // LFO 1 to pitch
    scene->modulation.routes[1] = { true, 0xff, -1, 5, 2, 0.3f, true }; // random to brightness
    return scene;
}

// callbackFrames: what a host hands over in one audio callback.
void runEngine (benchmark::State& state, Effects effects, Palette palette, int callbackFrames = 480)
{
    const auto sampleRate = static_cast<double> (state.range (0));
    const auto scene = busyScene (effects, palette);
    std::unique_ptr<zunor::ShepardEngine, decltype (&zunor::ShepardEngine::deleter)> engine (new zunor::ShepardEngine(),
                                                                                             &zunor::ShepardEngine::deleter);
    engine->prepare (sampleRate);
    engine->reset (*scene);

    // Whole callbacks in every iteration.
    const auto iterationFrames = (framesPerIteration + callbackFrames - 1) / callbackFrames * callbackFrames;
    std::vector<float> left (static_cast<std::size_t> (callbackFrames)), right (static_cast<std::size_t> (callbackFrames));
    const auto play = [&] (int frames)
    {
        for (int done = 0; done < frames; done += callbackFrames)
            engine->processBlock (left.data(), right.data(), std::min (callbackFrames, frames - done), *scene, 0.0f);
    };

    // Past the voices' fade-in, with every return already sounding.
    play (static_cast<int> (sampleRate * 0.5));

    for (auto _ : state)
    {
        play (iterationFrames);
        benchmark::DoNotOptimize (left.data());
        benchmark::ClobberMemory();
    }

    const auto audioSeconds = static_cast<double> (state.iterations()) * iterationFrames / sampleRate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["core_load"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = static_cast<double> (engine->getMaxVoices());
}

void BM_ShepardEngine (benchmark::State& state)
{
    runEngine (state, Effects::tone, Palette::heaviest);
}

void BM_ShepardEngineEveryEffect (benchmark::State& state)
{
    runEngine (state, Effects::every, Palette::heaviest);
}

void BM_ShepardEngineAdditive (benchmark::State& state)
{
    runEngine (state, Effects::tone, Palette::additive);
}

// The eight tone layers at a host's block size (second argument); with a
// third argument of 1 the additive harmonics are read from the sine table,
// the form the voice played before its phasor harmonics.
void BM_ShepardEngineTones (benchmark::State& state)
{
    zunor::selectTableHarmonics (state.range (2) != 0);
    runEngine (state, Effects::tone, Palette::tones, static_cast<int> (state.range (1)));
    zunor::selectTableHarmonics (false);
}
} // namespace

BENCHMARK (BM_ShepardEngine)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ShepardEngineEveryEffect)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ShepardEngineAdditive)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ShepardEngineTones)
    ->ArgsProduct ({ { 48000, 96000 }, { 64, 512 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
