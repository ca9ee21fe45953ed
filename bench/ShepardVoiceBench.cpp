#include "bench/BenchSignals.h"
#include "bench/VoiceTiming.h"
#include "engine/vedazar/ShepardTexture.h"
#include "engine/vedazar/ShepardVoice.h"
#include "settings/RenderSettings.h"
#include "settings/ShepardScene.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

// One Vedazar voice on its own, as the live engine drives it per layer: a
// textured voice in Granular and in Spectral mode, a partial-bank timbre and
// an additive timbre, each with a wide window (range 9, about nine sounding
// components). core_load is the share of one core a voice takes at 48 kHz.
// The Baseline forms run the voice's own passes without AVX2 (the partial
// bank keeps its own choice); the PerSampleGains form works the windows and
// pan gains out every sample, as the voice did before their control-rate
// ramps. The Run forms play runs of 64 frames through the voice's run form,
// as the engine's steady runs do.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int framesPerIteration = 4800;

enum class Source
{
    granular,
    spectral,
    partial,
    additive
};

void runVoice (benchmark::State& state, Source kind, bool widePasses = true, bool perSampleGains = false, int runFrames = 0)
{
    zunor::selectPerSampleGains (perSampleGains);
    const auto wide = zunor::selectWideVoicePasses (widePasses);
    state.SetLabel (wide ? "avx2" : "baseline");

    zunor::ShepardSettings tone;
    tone.timbre = kind == Source::partial ? 9 : (kind == Source::additive ? 1 : 0);
    tone.centre = 1540.0f;
    tone.range = 9.0f;
    tone.harmonics = 0.8f;
    tone.motion = 0.6f;
    tone.speed = 2.0f;

    zunor::RenderSettings sound;
    auto layer = sound.layers.front();
    layer.enabled = true;
    zunor::applyToneLayer (layer, tone);

    const auto textured = kind == Source::granular || kind == Source::spectral;
    const auto texture = textured ? zunor::bench::swellingNoiseTexture() : nullptr;

    if (textured && texture == nullptr)
    {
        state.SkipWithError ("texture preparation failed");
        return;
    }

    zunor::bench::timeVoice (state, sampleRate, framesPerIteration, tone, texture.get(), layer, sound,
                             kind == Source::spectral, runFrames);
    zunor::selectWideVoicePasses (true);
    zunor::selectPerSampleGains (false);
}

void BM_ShepardVoiceGranular (benchmark::State& state) { runVoice (state, Source::granular); }
void BM_ShepardVoiceSpectral (benchmark::State& state) { runVoice (state, Source::spectral); }
void BM_ShepardVoicePartial (benchmark::State& state) { runVoice (state, Source::partial); }
void BM_ShepardVoiceAdditive (benchmark::State& state) { runVoice (state, Source::additive); }
void BM_ShepardVoicePartialBaseline (benchmark::State& state) { runVoice (state, Source::partial, false); }
void BM_ShepardVoiceAdditiveBaseline (benchmark::State& state) { runVoice (state, Source::additive, false); }
void BM_ShepardVoiceAdditivePerSampleGains (benchmark::State& state) { runVoice (state, Source::additive, true, true); }
void BM_ShepardVoiceGranularRun (benchmark::State& state) { runVoice (state, Source::granular, true, false, 64); }
void BM_ShepardVoicePartialRun (benchmark::State& state) { runVoice (state, Source::partial, true, false, 64); }
void BM_ShepardVoiceAdditiveRun (benchmark::State& state) { runVoice (state, Source::additive, true, false, 64); }
} // namespace

BENCHMARK (BM_ShepardVoiceGranular)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ShepardVoiceSpectral)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ShepardVoicePartial)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ShepardVoiceAdditive)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ShepardVoicePartialBaseline)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ShepardVoiceAdditiveBaseline)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ShepardVoiceAdditivePerSampleGains)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ShepardVoiceGranularRun)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ShepardVoicePartialRun)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ShepardVoiceAdditiveRun)->Unit (benchmark::kMicrosecond)->UseRealTime();
