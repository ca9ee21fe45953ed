/*
 * Plays generated scenes through a real processor, and builds their runtime, to find what morphing
 * between scenes costs. The helpers make scenes from a variant number, the access struct puts them
 * into the processor's state, and the benchmarks drive processBlock in a loop. Setup order
 * matters: the render worker is halted first, the processor prepared, then the table, the sound
 * and the morph controls installed, and half a second is played before timing starts. The counters
 * relate the time spent to the length of the audio produced.
 */
#include "engine/generators/DesignedSources.h"
#include "engine/render/PlaybackLayers.h"
#include "processor/ZunorAudioProcessor.h"
#include "processor/scenes/SceneMorphStages.h"
#include "state/RenderSettingsSanitiser.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <mutex>

// The scene morph's two costs. Building a scene runtime with all eight slots
// stored (32 pairs, each a prepared morph plan) happens on the message thread
// or a worker after every scene change; its time is the delay before a new
// table plays. The running morph costs the audio thread every block:
// processBlock at 64 frames and 48 kHz with a zunor morph (live layers of two
// scenes, one of them crossfading) and with a Vedazar morph (eight tone
// layers, one crossfading), each against the same sound unmorphed. x_realtime
// must stay far above 1 and core_load far below 1.

// Fills the scene table and hands the processor what a worker would.
struct SceneMorphTestAccess
{
    using Processor = ZunorAudioProcessor;

    // Called before any state is installed, so that the worker is not running while renders are
    // put in by hand.
    static void haltWorker (Processor& p) { p.stopRenderWorker(); }

    // Needs no processor, so a benchmark can time the build by itself.
    static std::shared_ptr<zunor::SceneRuntime> build (const zunor::SceneTable& table)
    {
        return Processor::buildSceneRuntime (table);
    }

    static void store (Processor& p, const zunor::SceneTable& table)
    {
        // The slow build runs before the lock is taken. Table and runtime then change under one
        // lock, so code holding the mutex finds a runtime that belongs to the table.
        auto runtime = Processor::buildSceneRuntime (table);
        const std::lock_guard lock (p.stateMutex);
        p.sceneStore.sceneTable = table;
        p.publishSceneRuntime (std::move (runtime));
    }

    static void setAuthored (Processor& p, const zunor::RenderSettings& settings)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.zunorSettings = settings;
        // The automation bridge takes the same settings under the same lock, which keeps its
        // values in step with the authored sound.
        p.hostState.automationBridge->captureSettings (settings, zunor::zunorWorkspace, nullptr, false);
    }

    static void publishRender (Processor& p, std::shared_ptr<const zunor::RenderResult> render)
    {
        const std::lock_guard lock (p.stateMutex);
        p.renderWorker.currentRender = std::move (render);
        // The published pointer is a raw one and currentRender is the owner that keeps the render
        // alive. It is read back from the member because the parameter is empty after the move.
        p.handOff.publishedRender.store (p.renderWorker.currentRender.get());
    }

    static void installScene (Processor& p, zunor::ShepardScene scene)
    {
        const std::lock_guard lock (p.stateMutex);
        p.installShepardScene (std::move (scene), false, nullptr, true, nullptr);
    }

    // The two flags cover the two ways of playing; a sound has ended only when both are zero.
    static bool isPlaying (Processor& p) { return p.handOff.playing.load() != 0 || p.player.shepardPlaying.load() != 0; }

    // Reaches through morphStages, which must already exist; the caller prepares the processor
    // first.
    static void setVoiceForm (Processor& p, zunor::LiveVoiceForm form) { p.morphState.morphStages->voiceForm = form; }
};

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
// 75 blocks of 64 frames are 4800 frames, a tenth of a second at 48 kHz.
constexpr int blocksPerIteration = 75;
constexpr std::int32_t synthEngine = 5;

// A curved rise, so that plans resample curves rather than copy them.
zunor::CurvePoints curvedRise (float bend)
{
    // The points sit at the same places for every bend, so two variants differ in the shape
    // between points and not in the points' number or position.
    return { { 0.0f, 0.0f, 2, bend }, { 0.4f, 0.2f, 1, 0.0f }, { 0.75f, 0.6f, 2, -bend }, { 1.0f, 1.0f, 0, 0.0f } };
}

// Eight live layers, the variant changing levels, curves and one layer's waveform.
zunor::RenderSettings zunorSound (int variant)
{
    zunor::RenderSettings sound;
    sound.liveSourceVersion = 1;
    sound.duration = 30.0;
    // Master falls by one per variant while the layer gain below rises by one: -3 and -14 for
    // variant 0, -6 and -11 for variant 3. The variants differ in both settings, yet the sum stays
    // at -17.
    sound.master = -3.0f - static_cast<float> (variant);
    sound.curve = curvedRise (0.2f * static_cast<float> (variant));
    sound.sharedSpaceEnabled = true;

    for (std::size_t i = 0; i < zunor::layerSlotCount; ++i)
    {
        auto& layer = sound.layers[i];
        layer.enabled = true;
        // Layers 0 to 5 take one engine each, and layers 6 and 7 repeat engines 0 and 1.
        layer.engine = static_cast<std::int32_t> (i % 6);
        layer.gain = -14.0f + static_cast<float> (variant);
        layer.curveLinked = i % 2 == 0;
        layer.curve = curvedRise (0.1f * static_cast<float> (i + variant));
        layer.spatialSends[0].amount = 0.2f;
    }

    // Layer 5 is the one the loop gave engine 5. Variants 0 to 3 get waveforms 0, 1, 2 and 0, so
    // the pair of slots 0 and 3 agrees here while neighbouring slots differ.
    sound.layers[5].synth.waveA = variant % 3;
    return zunor::sanitiseRenderSettings (sound);
}

// Prepares the layers for live playback and stores them with the recipe. `share` carries the
// prepared layers of an earlier scene and is null for the first one.
std::shared_ptr<const zunor::SceneAnchor> zunorScene (const zunor::SourceAudio& source, int variant,
                                                      std::shared_ptr<const zunor::PreparedLayers> share)
{
    auto anchor = std::make_shared<zunor::SceneAnchor>();
    anchor->recipe.settings = zunorSound (variant);

    zunor::LayerSourcePointers sources {};
    // All layers read the one source by pointer, so it has to outlive the preparation; callers
    // pass the static bench source.
    sources.fill (&source);
    auto render = std::make_shared<zunor::RenderResult>();
    zunor::preparePlaybackLayers (*render, sources, anchor->recipe.settings, nullptr, {}, std::move (share));
    anchor->preparedRender = std::move (render);
    anchor->name = "Zunor " + juce::String (variant);
    return anchor;
}

zunor::ShepardScene eightToneScene (int variant)
{
    zunor::ShepardScene scene;

    for (std::size_t i = 0; i < zunor::layerSlotCount; ++i)
    {
        auto& tone = scene.tones[i];
        tone.timbre = static_cast<std::int32_t> (i % 6);
        // Variant 0 spans 220 to 1760 in steps of 220, and variant 3 spans 880 to 2420.
        tone.centre = 220.0f * static_cast<float> (i + 1 + variant);
        tone.harmonics = 0.8f;
        tone.pulse = 0.3f;
        tone.space = 0.5f;

        auto& layer = scene.layers[i];
        layer.enabled = true;
        // The tone is filled in first because the layer is set from it.
        zunor::applyToneLayer (layer, tone);
        layer.spatialSends[0].amount = 0.3f;
    }

    // Replaces the 3 that the loop wrote. Variants 0 to 3 get timbres 6 to 9, so this tone differs
    // between any two slots of the full table.
    scene.tones[3].timbre = 6 + variant % 4;
    scene.curve = curvedRise (0.15f * static_cast<float> (variant));
    scene.sharedSpaceEnabled = true;
    scene.finish.enabled = true;
    return zunor::sanitiseShepardScene (scene);
}

// Unlike a zunor scene, this one gets no prepared render; the flag tells the two kinds apart.
std::shared_ptr<const zunor::SceneAnchor> shepardScene (int variant)
{
    auto anchor = std::make_shared<zunor::SceneAnchor>();
    anchor->shepardScene = eightToneScene (variant);
    anchor->isShepard = true;
    anchor->name = "Vedazar " + juce::String (variant);
    return anchor;
}

// Generated once and kept to the end of the program, so scenes may go on pointing at it and
// repeated runs do not generate it again.
const zunor::SourceAudio& benchSource()
{
    static const auto source = zunor::makeSharedSourceAudio (zunor::generateDesignedSource (0, sampleRate, 7419u, 3));
    return *source;
}

zunor::SceneTable fullTable()
{
    zunor::SceneTable table {};
    std::shared_ptr<const zunor::PreparedLayers> share;

    for (int slot = 0; slot < zunor::sceneSlotCount; ++slot)
    {
        table[0][static_cast<std::size_t> (slot)] = zunorScene (benchSource(), slot, share);
        // Each zunor scene passes its prepared layers on to the next: slot 1 receives those of
        // slot 0, slot 2 those of slot 1.
        share = table[0][static_cast<std::size_t> (slot)]->preparedRender->preparedLayers;
        table[1][static_cast<std::size_t> (slot)] = shepardScene (slot);
    }

    return table;
}

void BM_BuildSceneRuntime (benchmark::State& state)
{
    const auto table = fullTable();
    std::size_t pairs = 0;

    for (auto _ : state)
    {
        // The runtime is dropped at the end of the pass, so releasing it is timed along with
        // building it.
        const auto runtime = SceneMorphTestAccess::build (table);
        benchmark::DoNotOptimize (runtime.get());

        // Reset on every pass, so the counter shows the plans of one runtime and not a running
        // total. With four slots in each of two workspaces it is 2 * 4 * 4 = 32, which counts a
        // slot paired with itself.
        pairs = 0;

        for (const auto& workspace : runtime->pairs)
            for (const auto& from : workspace)
                for (const auto& pair : from)
                    pairs += pair != nullptr ? 1 : 0;
    }

    state.counters["pairs"] = static_cast<double> (pairs);
}

enum class Workspace
{
    zunor,
    vedazar
};

// Sets up one workspace, starts a note and times blocks of steady playback. The benchmark argument
// only switches the morph on or off; table, sound and note stay the same, so the run with 0 is the
// baseline for the run with 1.
void runMorphPlayback (benchmark::State& state, Workspace workspace)
{
    // Declared before the processor, so JUCE is shut down after the processor is gone.
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto morphing = state.range (0) != 0;
    auto processor = std::make_unique<ZunorAudioProcessor>();
    SceneMorphTestAccess::haltWorker (*processor);
    processor->prepareToPlay (sampleRate, blockSize);

    // Two scenes of each workspace, the second crossfading one layer.
    zunor::SceneTable table {};
    table[0][0] = zunorScene (benchSource(), 0, nullptr);
    table[0][1] = zunorScene (benchSource(), 1, table[0][0]->preparedRender->preparedLayers);
    table[1][0] = shepardScene (0);
    table[1][1] = shepardScene (1);
    SceneMorphTestAccess::store (*processor, table);

    // Slots 0 and 1 are the two filled above.
    const zunor::SceneMorphSettings controls { morphing, 0, 1, 0.45f, 80.0f };
    juce::MidiBuffer start;
    start.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);

    if (workspace == Workspace::zunor)
    {
        // The authored settings and the published render both come from scene 0, so the sound
        // without a morph is the one the morph starts from.
        SceneMorphTestAccess::setAuthored (*processor, table[0][0]->recipe.settings);
        processor->setSceneMorph (false, controls);
        SceneMorphTestAccess::publishRender (*processor, table[0][0]->preparedRender);
    }
    else
    {
        SceneMorphTestAccess::installScene (*processor, table[1][0]->shepardScene);
        processor->setSceneMorph (true, controls);
        processor->setTriggerMode (2);
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer noEvents;
    // One block without events lets the processor take up the installed state before the next
    // block brings the note at its first frame.
    processor->processBlock (buffer, noEvents);
    processor->processBlock (buffer, start);

    const auto play = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // A sound that came to its end starts again, as a player would start it.
            if (! SceneMorphTestAccess::isPlaying (*processor))
                noEvents.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);

            processor->processBlock (buffer, noEvents);
            // Without this, a restart note would be sent again with every later block and
            // retrigger the sound.
            noEvents.clear();
        }
    };

    // 24000 / 64 = 375 blocks, half a second of sound, so the start of the note stays out of the
    // timing.
    play (static_cast<int> (sampleRate * 0.5) / blockSize);

    for (auto _ : state)
    {
        play (blocksPerIteration);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    // An iteration stands for 0.1 s of audio. If it takes 2 ms, x_realtime is 50, core_load is its
    // inverse, 0.02, and s_per_block is 2 ms / 75, about 27 microseconds.
    const auto audioSeconds = static_cast<double> (state.iterations()) * blocksPerIteration * blockSize / sampleRate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    state.counters["core_load"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["s_per_block"] = benchmark::Counter (static_cast<double> (state.iterations()) * blocksPerIteration,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Eight live layers with the shared space and both finishers, played at the
// block size of the first argument, the voices frame by frame (form 0, the
// reference) or in runs (form 1), with or without a morph crossfading a layer.
void BM_LiveLayersBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto frames = static_cast<int> (state.range (0));
    const auto form = state.range (1) != 0 ? zunor::LiveVoiceForm::runs : zunor::LiveVoiceForm::frames;
    const auto morphing = state.range (2) != 0;
    // Keeps an iteration near 0.1 s at either block size: 75 blocks of 64 frames, or 9 of 512,
    // which is 4608 frames. As these lengths differ, compare block sizes by core_load and not by
    // iteration time. The lower bound of 1 matters for blocks longer than 4800 frames.
    const auto blocks = std::max (1, 4800 / frames);
    auto processor = std::make_unique<ZunorAudioProcessor>();
    SceneMorphTestAccess::haltWorker (*processor);
    processor->prepareToPlay (sampleRate, frames);
    SceneMorphTestAccess::setVoiceForm (*processor, form);

    const auto finished = [] (std::shared_ptr<const zunor::SceneAnchor> scene)
    {
        // Scenes are shared as const, so the finishers go on a copy. The copy points to the same
        // prepared render, so no layer is prepared again, and its settings are sanitised once more
        // because they changed.
        auto anchor = std::make_shared<zunor::SceneAnchor> (*scene);
        anchor->recipe.settings.stereo.enabled = true;
        anchor->recipe.settings.stereo.sideGain = 2.0f;
        anchor->recipe.settings.finish.enabled = true;
        anchor->recipe.settings = zunor::sanitiseRenderSettings (anchor->recipe.settings);
        return std::shared_ptr<const zunor::SceneAnchor> (std::move (anchor));
    };

    // Only the first two zunor slots are filled; the Vedazar row stays empty.
    zunor::SceneTable table {};
    table[0][0] = finished (zunorScene (benchSource(), 0, nullptr));
    table[0][1] = finished (zunorScene (benchSource(), 1, table[0][0]->preparedRender->preparedLayers));
    SceneMorphTestAccess::store (*processor, table);
    SceneMorphTestAccess::setAuthored (*processor, table[0][0]->recipe.settings);
    processor->setSceneMorph (false, { morphing, 0, 1, 0.45f, 80.0f });
    SceneMorphTestAccess::publishRender (*processor, table[0][0]->preparedRender);

    juce::AudioBuffer<float> buffer (2, frames);
    juce::MidiBuffer events;
    processor->processBlock (buffer, events);

    const auto play = [&] (int count)
    {
        for (int b = 0; b < count; ++b)
        {
            // The first pass also starts the sound through this test, as no note is sent during
            // setup.
            if (! SceneMorphTestAccess::isPlaying (*processor))
                events.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);

            processor->processBlock (buffer, events);
            events.clear();
        }
    };

    // 375 blocks at 64 frames; at 512 the division rounds down to 46, a little under half a
    // second.
    play (static_cast<int> (sampleRate * 0.5) / frames);

    for (auto _ : state)
    {
        play (blocks);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const auto audioSeconds = static_cast<double> (state.iterations()) * blocks * frames / sampleRate;
    // Time spent over audio produced: 0.02 means two percent of one core's time.
    state.counters["core_load"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["s_per_block"] = benchmark::Counter (static_cast<double> (state.iterations()) * blocks,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ZunorMorphBlock (benchmark::State& state) { runMorphPlayback (state, Workspace::zunor); }
void BM_VedazarMorphBlock (benchmark::State& state) { runMorphPlayback (state, Workspace::vedazar); }
} // namespace

BENCHMARK (BM_BuildSceneRuntime)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ZunorMorphBlock)->ArgName ("morph")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
// The product gives eight runs, so each voice form can be compared with the other at the same
// block size and morph setting.
BENCHMARK (BM_LiveLayersBlock)
    ->ArgNames ({ "frames", "form", "morph" })
    ->ArgsProduct ({ { 64, 512 }, { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK (BM_VedazarMorphBlock)->ArgName ("morph")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
