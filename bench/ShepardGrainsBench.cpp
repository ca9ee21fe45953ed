/*
 * Drives one textured voice through three grain paths with the same tone, so that their costs can
 * be set side by side. The paths share one layer setup, then each changes its own part: the
 * texture, the reverse flag or the trim. The shared voice timer does the run itself, and the short
 * region is the one path that asks it for spectral mode.
 */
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

// Textured voices on the less common grain paths: a looping (circular)
// texture, reverse playback, and a short trim region that grains keep
// wrapping around and crossing the seam of. Same wide window as the voice
// benchmark; core_load is the share of one core a voice takes at 48 kHz.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int framesPerIteration = 4800;

enum class Path
{
    loop,
    reverse,
    shortRegion
};

std::shared_ptr<const zunor::ShepardTexture> loopTexture()
{
    // Built once, on the first call and before timing starts; later calls share the same texture.
    static const auto texture = []
    {
        zunor::SourceAudio source;
        source.sampleRate = sampleRate;
        source.buffer.setSize (2, 96000);
        std::uint32_t x = 2718u;

        // Shifting a 32-bit word by 8 leaves 24 bits, which times 2^-23 minus 1 covers -1 up to
        // just under 1. Both channels draw from one generator in turn, so they differ.
        for (int i = 0; i < source.buffer.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                source.buffer.setSample (c, i, static_cast<float> (zunor::bench::nextNoise (x) >> 8) * 0x1.0p-23f - 1.0f);

        return zunor::prepareShepardTexture (source, nullptr, nullptr, true, false, true);
    }();

    return texture;
}

void runGrains (benchmark::State& state, Path path, bool spectral)
{
    zunor::ShepardSettings tone;
    tone.timbre = 0;
    tone.centre = 1540.0f;
    tone.range = 9.0f;
    tone.motion = 0.6f;
    tone.speed = 2.0f;

    zunor::RenderSettings sound;
    auto layer = sound.layers.front();
    layer.enabled = true;
    zunor::applyToneLayer (layer, tone);
    // Set after the tone is applied, so that step cannot overwrite it; the same goes for the trim
    // below.
    layer.reverse = path == Path::reverse;

    if (path == Path::shortRegion)
    {
        layer.trimStart = 0.40f;
        layer.trimEnd = 0.42f;
    }

    const auto texture = path == Path::loop ? loopTexture() : zunor::bench::swellingNoiseTexture();

    // The voice benchmark passes null for its untextured sources, so carrying on would time a
    // different kind of voice.
    if (texture == nullptr)
    {
        state.SkipWithError ("texture preparation failed");
        return;
    }

    zunor::bench::timeVoice (state, sampleRate, framesPerIteration, tone, texture.get(), layer, sound, spectral);
}

void BM_ShepardGrainsLoop (benchmark::State& state) { runGrains (state, Path::loop, false); }
void BM_ShepardGrainsReverse (benchmark::State& state) { runGrains (state, Path::reverse, false); }
void BM_ShepardGrainsShortRegion (benchmark::State& state) { runGrains (state, Path::shortRegion, true); }
} // namespace

BENCHMARK (BM_ShepardGrainsLoop)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ShepardGrainsReverse)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_ShepardGrainsShortRegion)->Unit (benchmark::kMicrosecond)->UseRealTime();
