/*
 * Measures the per-layer effect chain, fed with repeated blocks of noise. The settings builders
 * choose which layers and effects play, and the run functions push frames through prepared
 * LayerProcessor chains, either a sample at a time with processLayerSample or in runs with
 * processLayerRun. Chains are created and prepared before the timed loop and keep their state from
 * one iteration to the next, as does the frame counter n, from which time, cycle position and
 * resets are derived. Counters give time per frame, so block and run lengths drop out of the
 * results.
 */
#include "bench/BenchSignals.h"
#include "engine/layer/LayerChain.h"
#include "settings/ShepardScene.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
// Frames per iteration: 4800 at 48 kHz is 0.1 s of audio, and the same noise block repeats in each
// iteration.
constexpr std::size_t blockSize = 4800;

// The baseline: layer 0 alone is enabled, with its space amount at zero and unlinked. The loop
// switches the others off first, so the result does not depend on which layers are enabled by
// default.
zunor::RenderSettings plainSettings()
{
    zunor::RenderSettings settings;

    for (auto& layer : settings.layers)
        layer.enabled = false;

    settings.layers[0].enabled = true;
    settings.layers[0].space.amount = 0.0f;
    settings.layers[0].spaceLinked = false;
    return settings;
}

// Starts from plainSettings, so layer 0 is still the one that plays and its space is already
// unlinked; width has to be unlinked here because the baseline leaves that flag alone.
zunor::RenderSettings everyEffectSettings()
{
    auto settings = plainSettings();
    auto& layer = settings.layers[0];
    layer.ember.amount = 0.6f;
    layer.drive.amount = 0.5f;
    layer.chorus.amount = 0.5f;
    layer.phaser.amount = 0.5f;
    layer.delay.amount = 0.5f;
    layer.resonance.amount = 0.4f;
    layer.space.amount = 0.5f;
    layer.widthLinked = false;
    layer.width.amount = 0.6f;
    layer.pulse.amount = 0.5f;
    layer.reverbEarly = 0.5f;
    layer.reverbMotion = 0.3f;
    settings.modulation.enabled = true;
    settings.modulation.routes[0].enabled = true;
    settings.modulation.routes[0].source = 2;
    settings.modulation.routes[0].destination = 0;
    settings.modulation.routes[0].depth = 0.2f;
    return settings;
}

// Runs a single chain on layer 0. It is never reset, so delay lines and tails filled in one
// iteration are still there in the next.
void runLayerChain (benchmark::State& state, const zunor::RenderSettings& settings)
{
    auto processor = zunor::LayerProcessor::create();
    processor->prepare (sampleRate);

    const auto input = zunor::bench::noiseFrames (blockSize, 1.0f);

    std::uint64_t n = 0;
    std::array<float, 2> out {};

    for (auto _ : state)
    {
        for (const auto& frame : input)
        {
            // The time passed in wraps after 240000 frames, which is 5 s: frame 240000 is given
            // time 0 again, while the chain's own state runs on.
            zunor::processLayerSample (processor.get(), out.data(), frame.data(), settings, 0,
                                       static_cast<double> (n % 240000) / sampleRate,
                                       false, true, false, {}, 0.0f, -1.0f);
            // Makes the compiler treat the output as used, so the work that produced it cannot be
            // dropped.
            benchmark::DoNotOptimize (out);
            ++n;
        }
    }

    state.SetItemsProcessed (static_cast<std::int64_t> (state.iterations()) * static_cast<std::int64_t> (blockSize));
    // kIsRate with kInvert turns samples per second into seconds per sample: 100 iterations in
    // 0.48 s are 480000 samples, so 1 microsecond each.
    state.counters["time_per_sample"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Eight layers set up the way the Vedazar tone slots set them (pulse, ember
// and the layer reverb), with the motion matrix on, run in cyclic mode and
// interleaved sample by sample as the live engine runs them, so that their
// delay lines compete for the caches as they do there. With `every` the
// other effects play as well. Argument 0 runs on from one reset (the lines
// fill after a second); 1 resets every half second, as a fresh take does.
zunor::RenderSettings toneSlotSettings (bool every)
{
    zunor::RenderSettings settings;

    for (std::size_t i = 0; i < settings.layers.size(); ++i)
    {
        zunor::ShepardSettings tone;
        tone.pulse = 0.4f;
        tone.ember = 0.5f;
        tone.space = 0.5f;
        auto& layer = settings.layers[i];
        layer.enabled = true;
        // Applied before the extra effects below, so whatever it writes to the layer cannot
        // overwrite their amounts.
        zunor::applyToneLayer (layer, tone);

        if (every)
        {
            layer.drive.amount = 0.4f;
            layer.chorus.amount = 0.5f;
            layer.phaser.amount = 0.5f;
            layer.delay.amount = 0.4f;
            layer.resonance.amount = 0.5f;
        }
    }

    settings.modulation.enabled = true;
    // These are positional initialisers, so they depend on the order in which the route's members
    // are declared.
    settings.modulation.routes[0] = { true, 0xff, -1, 2, 0, 0.1f, true };
    settings.modulation.routes[1] = { true, 0xff, -1, 5, 2, 0.3f, true };
    return settings;
}

// The run loops index both the chains and settings.layers up to this count, so the two must stay
// in step.
constexpr std::size_t layerCount = 8;

// One chain per layer, since each keeps its own state. Every chain is prepared at the sample rate
// before it is handed out, and the returned handles own the processors.
std::array<zunor::LayerProcessor::Handle, layerCount> toneSlotChains()
{
    std::array<zunor::LayerProcessor::Handle, layerCount> processors;

    for (auto& processor : processors)
    {
        processor = zunor::LayerProcessor::create();
        processor->prepare (sampleRate);
    }

    return processors;
}

// A frame is counted once however many layers process it, so time_per_frame is the cost of all
// eight layers together: one iteration is 4800 frames but 38400 layer calls.
void reportToneSlotFrames (benchmark::State& state)
{
    state.SetItemsProcessed (static_cast<std::int64_t> (state.iterations()) * static_cast<std::int64_t> (blockSize));
    state.counters["time_per_frame"] = benchmark::Counter (static_cast<double> (state.iterations()) * blockSize,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runToneSlots (benchmark::State& state, bool every)
{
    const auto settings = toneSlotSettings (every);
    const auto freshTakes = state.range (0) != 0;
    // 24000 frames is half a second, so with fresh takes the chains are reset once in five
    // iterations.
    constexpr std::uint64_t takeLength = 24000;
    auto processors = toneSlotChains();

    const auto input = zunor::bench::noiseFrames (blockSize, 0.25f);

    std::uint64_t n = 0;
    std::array<float, 2> out {};
    const auto cycleSamples = settings.duration * sampleRate;

    for (auto _ : state)
    {
        for (const auto& frame : input)
        {
            // True at n = 0 as well, so the first take also starts from a reset. All chains are
            // reset before any of them processes this frame, which keeps the layers on the same
            // take.
            if (freshTakes && n % takeLength == 0)
                for (auto& processor : processors)
                    processor->reset();

            // With fresh takes the time restarts along with the chains: frame 24001 gets 1 / 48000
            // s. The cycle position below follows n itself and runs on across resets.
            const auto time = static_cast<double> (freshTakes ? n % takeLength : n) / sampleRate;
            const auto cycle = static_cast<float> (std::fmod (static_cast<double> (n), cycleSamples) / cycleSamples);

            for (std::size_t i = 0; i < layerCount; ++i)
            {
                // Even layers get the cycle position and odd ones -1, so both cases are in the
                // measurement. Each layer overwrites out; nothing is mixed.
                zunor::processLayerSample (processors[i].get(), out.data(), frame.data(), settings, i, time,
                                           false, true, true, {}, 0.0f, i % 2 == 0 ? cycle : -1.0f);
                benchmark::DoNotOptimize (out);
            }

            ++n;
        }
    }

    reportToneSlotFrames (state);
}

// The same chains through processLayerRun: each layer takes a run of 64
// frames before the next one, as the live engine renders its layers.
void runToneSlotsInRuns (benchmark::State& state, bool every)
{
    const auto settings = toneSlotSettings (every);
    const auto freshTakes = state.range (0) != 0;
    constexpr std::uint64_t takeLength = 24000;
    constexpr std::size_t runFrames = 64;
    // 4800 / 64 is 75 and 24000 / 64 is 375, both whole. That lets the loop below look for a reset
    // only at the start of a run and read 64 frames from any run start without passing the end of
    // the input.
    static_assert (blockSize % runFrames == 0 && takeLength % runFrames == 0, "runs never straddle a block or a take");
    auto processors = toneSlotChains();

    const auto input = zunor::bench::noiseFrames (blockSize, 0.25f);

    std::uint64_t n = 0;
    std::array<float, 2 * runFrames> out {};
    std::array<double, runFrames> times {};
    std::array<float, runFrames> cycles {};
    const auto cycleSamples = settings.duration * sampleRate;

    for (auto _ : state)
    {
        for (std::size_t first = 0; first < blockSize; first += runFrames)
        {
            if (freshTakes && n % takeLength == 0)
                for (auto& processor : processors)
                    processor->reset();

            // Times and cycle positions are worked out once per run and shared by the eight
            // layers. With fresh takes, n = 24000 and k = 5 give a time of 5 / 48000 s.
            for (std::size_t k = 0; k < runFrames; ++k)
            {
                times[k] = static_cast<double> (freshTakes ? (n + k) % takeLength : n + k) / sampleRate;
                cycles[k] = static_cast<float> (std::fmod (static_cast<double> (n + k), cycleSamples) / cycleSamples);
            }

            for (std::size_t i = 0; i < layerCount; ++i)
            {
                // The input frames are pairs of floats lying side by side in the vector, so a
                // pointer to the first one serves for the whole run. A null cycle pointer takes
                // the place of the -1 that runToneSlots passes for odd layers.
                zunor::processLayerRun (processors[i].get(), out.data(), input[first].data(), static_cast<int> (runFrames), settings, i,
                                        times.data(), false, true, true, {}, 0.0f, i % 2 == 0 ? cycles.data() : nullptr);
                benchmark::DoNotOptimize (out);
            }

            // Moves on only after all layers have taken the run, so they all see the same frames
            // and times.
            n += runFrames;
        }
    }

    reportToneSlotFrames (state);
}

// Whole sounds' layers as the offline render takes them: each playing layer
// through processLayerRun in runs of 2048 frames, from the start of the
// sound to two seconds past its end, then afresh. Argument 0 is the default
// sound, 1 the heavy sound (every effect on and modulated), 2 the riser.
zunor::RenderSettings soundSettings (std::int64_t kind)
{
    zunor::RenderSettings settings;

    if (kind == 1)
    {
        for (std::size_t i = 0; i < settings.layers.size(); ++i)
        {
            auto& layer = settings.layers[i];
            layer.enabled = true;
            // Spreads engines 0 to 5 over the layers and then starts again, so layer 6 gets engine
            // 0 and layer 7 engine 1.
            layer.engine = static_cast<std::int32_t> (i % 6);
            layer.gain = -12.0f;

            // The list holds pointers so that the loop changes the layer's own effects and not
            // copies of them.
            for (auto* effect : { &layer.ember, &layer.drive, &layer.chorus, &layer.phaser, &layer.delay, &layer.resonance,
                                  &layer.pulse, &layer.space, &layer.width })
            {
                effect->amount = 0.4f;
                effect->modulation = 0.4f;
            }

            layer.resonatorMode = 1;
            layer.delayRegen = 0.4f;
            layer.spaceLinked = false;
            layer.widthLinked = false;
        }
    }
    else if (kind == 2)
    {
        for (auto& layer : settings.layers)
            layer.enabled = false;

        // Listed in layer order: layer 0 gets engine 5 and layer 3 engine 0. Layers past the
        // fourth stay off.
        const std::array<std::int32_t, 4> engines { 5, 2, 1, 0 };

        for (std::size_t i = 0; i < engines.size(); ++i)
        {
            settings.layers[i].enabled = true;
            settings.layers[i].engine = engines[i];
        }

        // The last of the four leaves the linked pitch rise and takes its own value of 24.
        settings.layers[3].pitchRiseLinked = false;
        settings.layers[3].pitchRise = 24.0f;
    }

    return settings;
}

void LayerChainSoundRuns (benchmark::State& state)
{
    const auto settings = soundSettings (state.range (0));
    constexpr std::size_t runFrames = 2048;
    // Three runs of 2048 frames make 6144 frames, or 128 ms of audio, per iteration.
    constexpr std::size_t runsPerIteration = 3;
    const auto takeFrames = static_cast<std::uint64_t> ((settings.duration + 2.0) * sampleRate);
    auto processors = toneSlotChains();
    const auto input = zunor::bench::noiseFrames (runFrames, 0.25f);

    std::vector<float> out (2 * runFrames);
    std::vector<double> times (runFrames);
    std::uint64_t n = 0;
    std::size_t playing = 0;

    // Counts the enabled layers, because the result is given per layer and the sounds do not all
    // play the same number.
    for (const auto& layer : settings.layers)
        playing += layer.enabled ? 1 : 0;

    for (auto _ : state)
    {
        for (std::size_t run = 0; run < runsPerIteration; ++run)
        {
            // Checked between runs only, so a take ends on a whole run and may pass takeFrames.
            // With a duration of 8 s, takeFrames is 480000 and the take lasts 235 runs, or 481280
            // frames.
            if (n >= takeFrames)
            {
                n = 0;

                for (auto& processor : processors)
                    processor->reset();
            }

            for (std::size_t k = 0; k < runFrames; ++k)
                times[k] = static_cast<double> (n + k) / sampleRate;

            for (std::size_t i = 0; i < layerCount; ++i)
            {
                // A layer that is off costs no chain call and is left out of the frame count below
                // as well.
                if (! settings.layers[i].enabled)
                    continue;

                zunor::processLayerRun (processors[i].get(), out.data(), input[0].data(), static_cast<int> (runFrames), settings, i,
                                        times.data(), false, false, false, {}, 0.0f, nullptr);
                benchmark::DoNotOptimize (out.data());
            }

            n += runFrames;
        }
    }

    // The riser plays four layers, so one iteration counts 3 * 2048 * 4 = 24576 layer frames.
    // Dividing by these lets sounds with different numbers of layers be compared.
    const auto frames = static_cast<double> (state.iterations()) * static_cast<double> (runsPerIteration * runFrames * playing);
    state.counters["time_per_layer_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void LayerChainToneSlotRuns (benchmark::State& state)
{
    runToneSlotsInRuns (state, false);
}

void LayerChainToneSlotRunsEveryEffect (benchmark::State& state)
{
    runToneSlotsInRuns (state, true);
}

void LayerChainToneSlots (benchmark::State& state)
{
    runToneSlots (state, false);
}

void LayerChainToneSlotsEveryEffect (benchmark::State& state)
{
    runToneSlots (state, true);
}

void LayerChainPlain (benchmark::State& state)
{
    runLayerChain (state, plainSettings());
}

void LayerChainEveryEffect (benchmark::State& state)
{
    runLayerChain (state, everyEffectSettings());
}
} // namespace

BENCHMARK (LayerChainPlain)->Unit (benchmark::kMillisecond);
BENCHMARK (LayerChainEveryEffect)->Unit (benchmark::kMillisecond);
// The tone slot benchmarks read range (0), so each needs an argument: 0 runs on without resets, 1
// takes fresh half-second takes.
BENCHMARK (LayerChainToneSlots)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (LayerChainToneSlotsEveryEffect)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (LayerChainToneSlotRuns)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (LayerChainToneSlotRunsEveryEffect)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
// The argument goes to soundSettings as its kind; 0 matches neither branch there and leaves the
// default settings.
BENCHMARK (LayerChainSoundRuns)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
