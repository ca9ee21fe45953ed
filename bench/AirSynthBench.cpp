/*
 * Measures the offline Air and Synth layer renderers over 8 s of stereo at 48 kHz, and the live
 * voice generator one sample at a time. The layer benchmarks make their settings, curve and buffer
 * before the timed loop and reuse them in it. synthFor gives the offline and the live synth the
 * same settings for the same argument, so their results can be set side by side.
 */
#include "engine/generators/AirGenerator.h"
#include "engine/generators/SynthVoice.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int layerSamples = 8 * 48000;

zunor::CurveTable risingTable()
{
    zunor::CurveTable table (static_cast<std::size_t> (layerSamples));

    // Index 0 gives 0 and the last index, 383999, gives exactly 1, because the divisor is the size
    // minus one.
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<float> (i) / static_cast<float> (table.size() - 1);

    return table;
}

// An 8 s Air layer; the argument is the air type.
void airLayer (benchmark::State& state)
{
    const auto table = risingTable();
    zunor::LayerSettings layer;
    layer.airType = static_cast<std::int32_t> (state.range (0));
    layer.pitchRiseLinked = false;
    zunor::SourceMaterialEntry material;
    material.rms = 0.2;
    zunor::AirLayerValues values;
    values.widthModulation = 0.5f;
    juce::AudioBuffer<float> buffer (2, layerSamples);

    for (auto _ : state)
    {
        // Fresh lanes in each iteration keep their preparation inside the measured time.
        zunor::LayerLanes lanes;
        zunor::prepareLayerLanes (lanes, layer, table);
        zunor::generateAirLayer (buffer, layer, material, lanes, values, sampleRate, 0, nullptr, {});
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    // Seconds of audio made per second of measured time: 20 iterations in 2 s give 160 / 2 = 80
    // times real time.
    state.counters["realtime"] = benchmark::Counter (8.0 * static_cast<double> (state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

// Each preset changes only the fields it names and leaves the rest at their defaults; a number
// other than 1, 2 or 3 returns the defaults untouched.
zunor::SynthSettings synthFor (int preset)
{
    zunor::SynthSettings synth; // 0: the default five-voice saw pair

    if (preset == 1) // every voice, shaped waves and all modulation
    {
        synth.voices = 7;
        synth.waveA = 4;
        synth.waveB = 6;
        synth.drift = 10.0f;
        synth.vibrato = 20.0f;
        synth.fm = 0.3f;
        synth.morph = 0.5f;
    }
    else if (preset == 2) // the additive triangle offline
    {
        synth.voices = 7;
        synth.waveA = 1;
        synth.waveB = 1;
    }
    else if (preset == 3) // the riser's pad: saw and bowed, seven drifting voices
    {
        synth.voices = 7;
        synth.waveA = 2;
        synth.waveB = 4;
        synth.detune = 18.0f;
        synth.drift = 0.3f;
        synth.cutoff = 6000.0f;
        synth.sweep = 3.0f;
    }

    return synth;
}

// An 8 s Synth layer; the argument picks the section.
void synthLayer (benchmark::State& state)
{
    const auto curve = risingTable();
    const auto synth = synthFor (static_cast<int> (state.range (0)));
    juce::AudioBuffer<float> buffer (2, layerSamples);

    for (auto _ : state)
    {
        zunor::renderSynthLayer (buffer, synth, curve, curve, 0.0f, 12.0f, sampleRate, 7419u, nullptr, {});
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime"] = benchmark::Counter (8.0 * static_cast<double> (state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

// The live generator, one output sample per iteration.
void voiceGeneratorSample (benchmark::State& state)
{
    const auto synth = synthFor (static_cast<int> (state.range (0)));
    zunor::VoiceGenerator generator;
    // Prepared and seeded once, then left running, so the iterations continue one voice instead of
    // paying for a restart.
    generator.prepare (sampleRate);
    generator.reset (7419u);
    std::pair<float, float> out;
    float pitch = 0.0f;

    for (auto _ : state)
    {
        generator.renderSample (out, synth, pitch, 0.5f);
        // The pitch creeps from 0 to just past 12 and starts over, roughly every 120,000 samples
        // or 2.5 s at 48 kHz, so the generator is not timed on one fixed pitch.
        pitch = pitch > 12.0f ? 0.0f : pitch + 1.0e-4f;
        benchmark::DoNotOptimize (out);
    }

    state.SetItemsProcessed (state.iterations());
}
} // namespace

BENCHMARK (airLayer)->Arg (0)->Arg (1)->Arg (3)->Unit (benchmark::kMillisecond);
BENCHMARK (synthLayer)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->Unit (benchmark::kMillisecond);
BENCHMARK (voiceGeneratorSample)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->Unit (benchmark::kNanosecond);
