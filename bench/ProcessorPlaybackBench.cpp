/*
 * Drives a ZunorAudioProcessor block by block without a host, render worker or editor, and
 * measures how much faster than real time it plays. runPlayback prepares the processor, publishes
 * the settings, render or scene of the chosen material through PlaybackTestAccess, starts a note,
 * plays half a second untimed and then times blocks. The render worker is halted before anything
 * is published, so the material under test comes from the benchmark.
 */
#include "engine/generators/DesignedSources.h"
#include "engine/render/PlaybackLayers.h"
#include "processor/playback/AudioThread.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>

// The processor's audio callback as a host drives it, at 64 and 512 frames a
// block and 48 kHz: a live render of eight layers with the shared space and
// both finishers; a buffered render played an octave up (the pitch-and-time
// reader at work); and the live Vedazar engine with eight tone layers. It
// runs on the audio thread, so x_realtime must stay far above 1 and
// core_load (the share of one core) far below 1.

// Hands the processor what a render worker and an editor would.
struct PlaybackTestAccess
{
    static void haltWorker (ZunorAudioProcessor& p) { p.stopRenderWorker(); }

    // The shared pointer is stored first, because the audio side gets only a raw pointer and
    // currentRender is what keeps the render alive. That pointer is read from currentRender, since
    // render is empty after the move.
    static void publishRender (ZunorAudioProcessor& p, std::shared_ptr<const zunor::RenderResult> render)
    {
        const std::lock_guard lock (p.stateMutex);
        p.renderWorker.currentRender = std::move (render);
        p.handOff.publishedRender.store (p.renderWorker.currentRender.get());
    }

    // Both steps happen under one lock, so no other holder of the state mutex sees the captured
    // settings without the published ones.
    static void publishSettings (ZunorAudioProcessor& p, const zunor::RenderSettings& settings)
    {
        const std::lock_guard lock (p.stateMutex);
        p.hostState.automationBridge->captureSettings (settings, zunor::zunorWorkspace, nullptr, false);
        p.publishPlaybackSettings (settings);
    }

    static void installScene (ZunorAudioProcessor& p, zunor::ShepardScene scene)
    {
        const std::lock_guard lock (p.stateMutex);
        p.installShepardScene (std::move (scene), false, nullptr, true, nullptr);
    }

    // Two flags because the Vedazar engine reports its playing apart from the other playback;
    // either one counts.
    static bool isPlaying (ZunorAudioProcessor& p) { return p.handOff.playing.load() != 0 || p.player.shepardPlaying.load() != 0; }

    // The samples of one block alone, without the block's events, bridge and meters.
    static void renderSpan (ZunorAudioProcessor& p, juce::AudioBuffer<float>& buffer)
    {
        ZunorAudioProcessor::AudioThread { p }.renderPlaybackSpan (buffer, 0, buffer.getNumSamples());
    }
};

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int framesPerIteration = 4800;
// Length of both the live layers and the sine render. Longer sounds end less often, so fewer
// restarts fall inside the timed blocks.
constexpr double renderSeconds = 60.0;

enum class Material
{
    liveLayers,
    transposedBuffer,
    bufferAtPitch,
    silent,
    liveVedazar
};

zunor::RenderSettings liveLayerSettings()
{
    zunor::RenderSettings settings;
    settings.liveSourceVersion = 1;
    settings.duration = renderSeconds;
    settings.sharedSpaceEnabled = true;
    settings.stereo.enabled = true;
    settings.finish.enabled = true;

    for (std::size_t i = 0; i < zunor::layerSlotCount; ++i)
    {
        auto& layer = settings.layers[i];
        layer.enabled = true;
        // With eight slots the engines run 0 to 5 and then 0 and 1 again.
        layer.engine = static_cast<std::int32_t> (i % 6);
        layer.gain = -12.0f;
        layer.spatialSends[0].amount = 0.3f;
        layer.spatialSends[1].amount = 0.2f;
    }

    return settings;
}

std::shared_ptr<const zunor::RenderResult> liveRender (const zunor::SourceAudio& source, const zunor::RenderSettings& settings)
{
    zunor::LayerSourcePointers sources {};
    // Every slot points at the same source, which runPlayback holds until it returns.
    sources.fill (&source);
    auto render = std::make_shared<zunor::RenderResult>();
    zunor::preparePlaybackLayers (*render, sources, settings, nullptr, {}, nullptr);
    return render;
}

std::shared_ptr<const zunor::RenderResult> sineRender()
{
    auto render = std::make_shared<zunor::RenderResult>();
    // 60 s at 48 kHz is 2,880,000 frames per channel; lengthSeconds below has to agree with this
    // size.
    const auto frames = static_cast<int> (renderSeconds * sampleRate);
    render->mix.setSize (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        const auto value = 0.4f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 220.0 * i / sampleRate));
        render->mix.setSample (0, i, value);
        render->mix.setSample (1, i, value);
    }

    render->lengthSeconds = renderSeconds;
    return render;
}

zunor::ShepardScene eightToneScene()
{
    zunor::ShepardScene scene;

    for (std::size_t i = 0; i < zunor::layerSlotCount; ++i)
    {
        auto& tone = scene.tones[i];
        tone.timbre = static_cast<std::int32_t> (i % 6);
        // Spreads the tones from 220 Hz in slot 0 to 1760 Hz in slot 7.
        tone.centre = 220.0f * static_cast<float> (i + 1);
        tone.harmonics = 0.8f;
        tone.pulse = 0.3f;
        tone.ember = 0.4f;
        tone.space = 0.5f;

        auto& layer = scene.layers[i];
        layer.enabled = true;
        // The tone must be filled in before this call, which takes it as input. The send is set
        // afterwards, so it stands whatever the call writes to the layer.
        zunor::applyToneLayer (layer, tone);
        layer.spatialSends[0].amount = 0.3f;
    }

    scene.sharedSpaceEnabled = true;
    scene.finish.enabled = true;
    scene.stereo.enabled = true;
    return scene;
}

void runPlayback (benchmark::State& state, Material material, bool spanOnly = false)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto blockSize = static_cast<int> (state.range (0));
    auto processor = std::make_unique<ZunorAudioProcessor>();
    // Comes before prepareToPlay and the publishing below, so that no render of the worker's own
    // can replace the benchmark's.
    PlaybackTestAccess::haltWorker (*processor);
    processor->prepareToPlay (sampleRate, blockSize);

    const auto source = zunor::makeSharedSourceAudio (zunor::generateDesignedSource (0, sampleRate, 7419u, 3));
    std::shared_ptr<const zunor::RenderResult> render;
    juce::MidiBuffer midi;

    switch (material)
    {
        case Material::liveLayers:
        {
            const auto settings = liveLayerSettings();
            PlaybackTestAccess::publishSettings (*processor, settings);
            render = liveRender (*source, settings);
            PlaybackTestAccess::publishRender (*processor, render);
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
            break;
        }

        case Material::transposedBuffer:
        case Material::bufferAtPitch:
            render = sineRender();
            PlaybackTestAccess::publishRender (*processor, render);
            // Note 60 plays the buffer at its own pitch; note 72 is twelve semitones higher, a
            // ratio of 2.
            midi.addEvent (juce::MidiMessage::noteOn (1, material == Material::bufferAtPitch ? 60 : 72, (juce::uint8) 127), 0);
            break;

        // A render is published but midi stays empty, so no note starts it and the loop times the
        // callback at rest.
        case Material::silent:
            render = sineRender();
            PlaybackTestAccess::publishRender (*processor, render);
            break;

        case Material::liveVedazar:
            PlaybackTestAccess::installScene (*processor, eightToneScene());
            processor->setTriggerMode (2);
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
            break;
    }

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer noEvents;

    // The mode change and the note, then past every fade-in.
    processor->processBlock (buffer, noEvents);
    // processBlock takes the events by reference and may change them, so it gets a copy; midi
    // keeps the note for later restarts.
    auto start = midi;
    processor->processBlock (buffer, start);

    // Whole blocks only: 4800 frames take ten blocks of 512, so the frames
    // played are counted, not the frames asked for.
    std::int64_t framesPlayed = 0;

    const auto play = [&] (int frames)
    {
        // Counts whole blocks: with 64 frames, 75 blocks make exactly 4800, while with 512 the
        // tenth block brings the total to 5120.
        for (int done = 0; done < frames; done += blockSize, framesPlayed += blockSize)
        {
            // A sound that came to its end starts again, as a player would start it.
            if (material != Material::silent && ! PlaybackTestAccess::isPlaying (*processor))
            {
                for (const auto event : midi)
                    noEvents.addEvent (event.getMessage(), 0);

                // A restart uses the full callback even when only spans are timed, because
                // renderSpan handles no events and could not start the note.
                processor->processBlock (buffer, noEvents);
            }
            else if (spanOnly)
            {
                PlaybackTestAccess::renderSpan (*processor, buffer);
            }
            else
            {
                processor->processBlock (buffer, noEvents);
            }
        }
    };

    // 24,000 frames are played untimed; the reset after them leaves only timed frames in the
    // counters.
    play (static_cast<int> (sampleRate * 0.5));
    framesPlayed = 0;

    for (auto _ : state)
    {
        play (framesPerIteration);
        // Makes the compiler treat the samples as used, so the rendering cannot be dropped as dead
        // work.
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    const auto audioSeconds = static_cast<double> (framesPlayed) / sampleRate;
    state.counters["x_realtime"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
    // The inverse of x_realtime: 10 s of audio played in 0.5 s gives 20 there and 0.05 here.
    state.counters["core_load"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlaybackLiveLayers (benchmark::State& state) { runPlayback (state, Material::liveLayers); }
// Reads a second argument, so its registration must supply one. The same holds for
// BM_PlaybackBufferAtPitch; the other three are registered with the block size alone and must not
// ask for it.
void BM_PlaybackTransposedBuffer (benchmark::State& state) { runPlayback (state, Material::transposedBuffer, state.range (1) != 0); }
void BM_PlaybackBufferAtPitch (benchmark::State& state) { runPlayback (state, Material::bufferAtPitch, state.range (1) != 0); }
void BM_PlaybackSilent (benchmark::State& state) { runPlayback (state, Material::silent); }
void BM_PlaybackLiveVedazar (benchmark::State& state) { runPlayback (state, Material::liveVedazar); }
} // namespace

BENCHMARK (BM_PlaybackLiveLayers)->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond)->UseRealTime();
// Arguments: frames a block, and 1 to time the block's samples alone (the
// playback's own share, without the bridge and meters every block pays).
BENCHMARK (BM_PlaybackTransposedBuffer)->ArgsProduct ({ { 64, 512 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->UseRealTime();
// Runs the same sine and argument pairs as the transposed case, so the difference between the two
// is the cost of the transposition.
BENCHMARK (BM_PlaybackBufferAtPitch)->ArgsProduct ({ { 64, 512 }, { 0, 1 } })->Unit (benchmark::kMillisecond)->UseRealTime();
// The floor for the other figures: what a block costs with a render in place and no note.
BENCHMARK (BM_PlaybackSilent)->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_PlaybackLiveVedazar)->Arg (64)->Arg (512)->Unit (benchmark::kMillisecond)->UseRealTime();
