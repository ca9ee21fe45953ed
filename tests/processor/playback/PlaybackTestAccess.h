/*
 * Gives playback tests a processor without background rendering and the means to drive it one
 * block at a time. The fixture halts the render worker, so a render that a test builds and
 * publishes stays current until the test publishes another. The block runner calls the processor
 * on the test's own thread, so what is set between two blocks is in place for the next, and the
 * audio thread's plain fields can be read once a block has returned. Access to the authored sound,
 * the worker's results and the retired lists takes the state mutex; the atomic hand-off slots are
 * read and written directly. What is published as a bare address must be kept alive by the test.
 */
#pragma once

#include "processor/playback/PlaybackStages.h"
#include "processor/ZunorAudioProcessor.h"

#include "engine/generators/DesignedSources.h"
#include "engine/render/PlaybackLayers.h"
#include "settings/AutomationCatalog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

// Stands in for the render worker and the message thread around the audio
// thread, and reads the audio thread's state between blocks.
struct PlaybackTestAccess
{
    using Processor = ZunorAudioProcessor;
    using Render = std::shared_ptr<const zunor::RenderResult>;

    // No background render may replace what a test publishes.
    static void haltWorker (Processor& p) { p.stopRenderWorker(); }

    // Publishes a render as the worker does: the old one is retired, the new
    // one's address published; `raiseFlag` asks running playback to switch.
    static void publishRender (Processor& p, Render render, bool raiseFlag = false)
    {
        // Held to the end, so the retired list, the current render and its recipe change as one
        // step for other users of the mutex.
        const std::lock_guard lock (p.stateMutex);

        // The old render moves to the retired list and is not dropped, because the audio thread
        // may still hold its address. On the first publication there is none to retire.
        if (p.renderWorker.currentRender != nullptr)
            p.handOff.retiredTakes.push_back ({ { p.captureRecipe(), std::move (p.renderWorker.currentRender), "Previous take" }, -1 });

        // Ownership is settled before the address goes out below, so the published address belongs
        // to a render that is alive.
        p.renderWorker.currentRender = std::move (render);
        p.renderWorker.currentRecipe = p.captureRecipe();
        p.handOff.publishedRender.store (p.renderWorker.currentRender.get());
        // Comes after the new address is published, so the old render is no longer the published
        // one when the list is looked through.
        p.releaseRetiredTakes();

        // Raised last, so that playback which sees the flag finds the new address in place.
        if (raiseFlag)
            p.handOff.renderPublishedFlag.store (1);
    }

    // The caller keeps the preview alive.
    static void publishPreview (Processor& p, const zunor::RenderResult* preview)
    {
        // The ready flag is stored last: by then the address is set and an earlier cancellation is
        // cleared.
        p.handOff.publishedPreviewRender.store (preview);
        p.handOff.previewCancelled.store (0);
        p.handOff.previewReady.store (1);
    }

    // As an edit does: the host parameters take the values, then the audio
    // thread the settings.
    static void publishSettings (Processor& p, const zunor::RenderSettings& settings)
    {
        const std::lock_guard lock (p.stateMutex);
        // Without this the host parameters would keep their old values while the audio thread got
        // the new ones.
        p.hostState.automationBridge->captureSettings (settings, zunor::zunorWorkspace, nullptr, false);
        p.publishPlaybackSettings (settings);
    }

    // Changes the authored sound and the host parameters but sends nothing to the audio thread. A
    // test that wants the settings heard calls publishSettings as well.
    static void setAuthored (Processor& p, const zunor::RenderSettings& settings, const zunor::TimingSettings& timing)
    {
        const std::lock_guard lock (p.stateMutex);
        p.authoredSound.zunorSettings = settings;
        p.authoredSound.timing = timing;
        p.hostState.automationBridge->captureSettings (settings, zunor::zunorWorkspace, nullptr, false);
    }

    // Returns a copy made under the lock, so the result does not change with later edits.
    static zunor::RenderSettings buildCurrentSettings (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        zunor::RenderSettings out;
        p.buildCurrentSettings (out, nullptr);
        return out;
    }

    // A weak pointer lets a test see when the settings are freed without keeping them alive
    // itself.
    static std::weak_ptr<const zunor::RenderSettings> publishedSettings (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.handOff.playbackSettings;
    }

    static std::size_t retiredSettingsCount (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.handOff.retiredSettings.size();
    }

    // Lets a test run the clean-up on its own, for instance after changing what is in use.
    // Publishing a render already ends with it.
    static void releaseRetiredTakes (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        p.releaseRetiredTakes();
    }

    // The addresses are for comparison. A take may be freed by a later clean-up, so do not follow
    // them after that.
    static std::vector<const zunor::RenderResult*> retiredRenders (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        std::vector<const zunor::RenderResult*> renders;

        for (const auto& retired : p.handOff.retiredTakes)
            renders.push_back (retired.take.render.get());

        return renders;
    }

    // Puts a render on the retired list without its ever having been current, and runs no
    // clean-up, so it stays there until one is asked for. A test that wants to see it freed must
    // give up its own reference.
    static void retire (Processor& p, Render render)
    {
        const std::lock_guard lock (p.stateMutex);
        p.handOff.retiredTakes.push_back ({ { p.captureRecipe(), std::move (render), "Previous take" }, -1 });
    }

    // The word an audio thread in the middle of a block would hold.
    static void holdBlockSettings (Processor& p, const zunor::RenderSettings* settings) { p.handOff.blockSettingsInUse.store (settings); }
    static const zunor::RenderSettings* liveRenderSettingsInUse (Processor& p) { return p.handOff.liveRenderSettingsInUse.load(); }

    static void setComparisonSlot (Processor& p, int slot) { p.authoring.selectedComparisonSlot.store (slot); }

    // Stores the bare address, so the caller keeps the render alive. The address and its gain are
    // two separate stores; call this between blocks so that no block sees one without the other.
    static void setComparisonTake (Processor& p, int take, const zunor::RenderResult* render, float gain)
    {
        p.handOff.comparisonRenders[static_cast<std::size_t> (take)].store (render);
        p.handOff.comparisonMatchGains[static_cast<std::size_t> (take)].store (gain);
    }
    // A block run with a play head attached sets the tempo again from the host's position, so this
    // value lasts only until then.
    static void setHostTempo (Processor& p, double bpm) { p.handOff.hostTempoBpm.store (bpm); }
    static void raiseSoundInstalled (Processor& p) { p.handOff.soundInstalledFlag.store (1); }
    static void raisePresetAudition (Processor& p) { p.handOff.presetAuditionFlag.store (1); }
    // What the audio thread's meters and output scope would show.
    static void setLayerMeter (Processor& p, int workspace, int layer, float db)
    {
        p.player.stages->meters[static_cast<std::size_t> (workspace)].layers[static_cast<std::size_t> (layer)][1].store (db);
    }
    static void writeScope (Processor& p, float left, float right) { p.player.stages->outputScope.write (left, right); }
    static void setOutputPeak (Processor& p, float db) { p.player.outputPeakDb.store (db); }

    // This and the other plain player fields have no lock or atomic around them. Read them between
    // blocks, on the thread that runs the blocks.
    static const zunor::RenderResult* playing (Processor& p) { return p.player.playRender; }
    static const zunor::RenderResult* fading (Processor& p) { return p.player.fadingRender; }
    static const zunor::RenderResult* currentInUse (Processor& p) { return p.handOff.currentRenderInUse.load(); }
    static bool isPlaying (Processor& p) { return p.handOff.playing.load() != 0; }
    static bool isWaiting (Processor& p) { return p.handOff.waitingForRender.load() != 0; }
    static bool isReleasing (Processor& p) { return p.player.releasing; }
    static bool isShepardTailing (Processor& p) { return p.player.shepardTailing.load() != 0; }
    static bool isPreview (Processor& p) { return p.handOff.previewMode.load() != 0; }
    static double position (Processor& p) { return p.player.playPosition; }
    static float notePitchRatio (Processor& p) { return p.player.notePitchRatio; }
    // Goes through the current chain's index, so after a switch it reads the chain now in use and
    // not a fixed one.
    static float chainPitchRatio (Processor& p) { return p.player.stages->chains[static_cast<std::size_t> (p.player.currentChain)].pitchRatio; }
    static int noteState (Processor& p) { return p.player.noteState; }
    static int declickLength (Processor& p) { return p.player.declickLength; }
    static int crossfadeLength (Processor& p) { return p.player.crossfadeLength; }
    static double deviceRate (Processor& p) { return p.player.deviceRate; }
    static double hostTempo (Processor& p) { return p.handOff.hostTempoBpm.load(); }
    static int transportCommand (Processor& p) { return p.handOff.transportCommand.load(); }
    static const zunor::PlaybackResamplerTable& resampler (Processor& p) { return p.player.stages->resampler; }
    static const ZunorAudioProcessor::ShepardPlaybackContext* publishedContext (Processor& p) { return p.vedazarState.publishedShepardContext.load(); }
    // Reading clears the flag, so a second call returns false until the settings change again.
    // Call it once beforehand to drop a change left over from the set-up.
    static bool takeShepardSettingsChanged (Processor& p) { return p.vedazarState.shepardSettingsChanged.exchange (0) != 0; }
    // Marks a context as in use, as a block under way would. Pass null to let it go again.
    static void holdContext (Processor& p, const ZunorAudioProcessor::ShepardPlaybackContext* c) { p.vedazarState.shepardContextInUse.store (c); }

    // Weak for the same reason as the published settings: the test can watch the context expire.
    static std::weak_ptr<const ZunorAudioProcessor::ShepardPlaybackContext> context (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        return p.vedazarState.shepardPlaybackContext;
    }

    // Takes the scene by value and moves it on, so the caller's own copy can be edited and
    // installed again.
    static void installScene (Processor& p, zunor::ShepardScene scene)
    {
        const std::lock_guard lock (p.stateMutex);
        p.installShepardScene (std::move (scene), false, nullptr, true, nullptr);
    }

    static void republishContext (Processor& p)
    {
        const std::lock_guard lock (p.stateMutex);
        p.publishShepardPlaybackContext (nullptr, true, nullptr);
    }
};

namespace playbacktest
{
using Render = PlaybackTestAccess::Render;

// A buffered render (no prepared layers) whose frame i holds value (i, channel).
inline Render makeBufferedRender (int frames, const std::function<float (int, int)>& value, double rate = 48000.0)
{
    auto render = std::make_shared<zunor::RenderResult>();
    render->mix.setSize (2, frames);

    // Calls `value` for the whole of channel 0 and then for the whole of channel 1, so a function
    // with a state of its own would give the two channels different audio.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            render->mix.setSample (channel, i, value (i, channel));

    render->sampleRate = rate;
    // Derived from the frames, so the two cannot disagree: 192000 frames at 48000 are 4 seconds.
    // The rate must not be 0.
    render->lengthSeconds = static_cast<double> (frames) / rate;
    return render;
}

inline Render makeConstantRender (int frames, float level, double rate = 48000.0)
{
    return makeBufferedRender (frames, [level] (int, int) { return level; }, rate);
}

inline Render makeSineRender (int frames, double hz, float level = 0.5f, double rate = 48000.0)
{
    return makeBufferedRender (frames, [=] (int i, int)
    {
        // The phase is worked out in double from the frame index and not added up, so it does not
        // drift over a long render. At 480 Hz and 48 kHz, frame 25 is a quarter turn and holds
        // `level`.
        return level * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * static_cast<double> (i) / rate));
    }, rate);
}

// A designed texture to feed the layers of live renders.
inline std::shared_ptr<const zunor::SourceAudio> makeSource()
{
    return zunor::makeSharedSourceAudio (zunor::generateDesignedSource (0, 48000.0, 7419u, 3));
}

// Settings of a live-material sound with `count` layers on, spread over the engines.
inline zunor::RenderSettings liveSettings (int count, double duration)
{
    zunor::RenderSettings settings;
    settings.liveSourceVersion = 1;
    settings.duration = duration;

    // Slots beyond `count` are filled in too and only left switched off. A count of 0 enables
    // none, and one above the number of slots enables them all.
    for (int i = 0; i < zunor::layerSlotCount; ++i)
    {
        auto& layer = settings.layers[static_cast<std::size_t> (i)];
        layer.enabled = i < count;
        // Engines 0 to 5 in turn; a seventh slot would start again at 0.
        layer.engine = i % 6;
        layer.gain = -12.0f;
    }

    return settings;
}

// A live render as the worker would make it: prepared material and no audio.
inline Render makeLiveRender (const zunor::SourceAudio& source, const zunor::RenderSettings& settings)
{
    zunor::LayerSourcePointers sources {};
    // All the layers share one source, so what sets them apart comes from the settings.
    sources.fill (&source);
    auto render = std::make_shared<zunor::RenderResult>();
    zunor::preparePlaybackLayers (*render, sources, settings, nullptr, {}, nullptr);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. A failed preparation is reported with its message, and the render is returned all the
    // same.
    EXPECT_TRUE (render->succeeded()) << render->message;
    return render;
}

// A host under the test's control: the test edits `info` between blocks and the processor gets a
// copy of it when it asks.
struct TestPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! available)
            return {};

        return info;
    }

    // Moves the host on by one block.
    void advance (int samples)
    {
        // A stopped host's time stands still. If no time was set, counting starts at 0, so a first
        // block of 512 makes it 512.
        if (info.getIsPlaying())
            info.setTimeInSamples (info.getTimeInSamples().orFallback (0) + samples);
    }

    PositionInfo info;
    bool available = true;
};

// Runs the processor block by block and keeps what it played.
class BlockRunner
{
public:
    explicit BlockRunner (ZunorAudioProcessor& processorToRun, int blockSize = 512)
        : processor (processorToRun), buffer (2, blockSize)
    {
    }

    // One block with these events (sample position, bytes); returns the block's left channel.
    const juce::AudioBuffer<float>& block (std::initializer_list<std::pair<int, juce::MidiMessage>> events = {})
    {
        // Drops the last block's events, which would otherwise play again.
        midi.clear();

        // Positions are samples within this block and must lie below its size.
        for (const auto& [position, message] : events)
            midi.addEvent (message, position);

        // The buffer is not cleared beforehand, so it still holds the last block's output, and
        // silence counts only if the processor writes it.
        processor.processBlock (buffer, midi);

        // Moves on after the block, so the processor sees the time of the block's first sample.
        if (playHead != nullptr)
            playHead->advance (buffer.getNumSamples());

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            left.push_back (buffer.getSample (0, i));
            right.push_back (buffer.getSample (1, i));
        }

        // Refers to the runner's own buffer with both channels, and the next block overwrites it.
        // Use `left` and `right` to look further back.
        return buffer;
    }

    void blocks (int count)
    {
        for (int i = 0; i < count; ++i)
            block();
    }

    void clearHistory()
    {
        left.clear();
        right.clear();
    }

    ZunorAudioProcessor& processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    // Only moved on by the runner. It has to be given to the processor separately, and it must
    // outlive the blocks run with it.
    TestPlayHead* playHead = nullptr;
    std::vector<float> left;
    std::vector<float> right;
};

class PlaybackFixture : public ::testing::Test
{
protected:
    PlaybackFixture()
    {
        // Halted before the processor is prepared, so no background render can come between the
        // set-up and the test.
        PlaybackTestAccess::haltWorker (processor);
        // The block size matches the runner's default; a runner with larger blocks would go beyond
        // what was prepared.
        processor.prepareToPlay (48000.0, 512);
    }

    // Members are destroyed in reverse order, so JUCE is up before the processor is built and
    // still up while it is torn down.
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<Render> keep; // outlives the processor's use of them
    ZunorAudioProcessor processor;
};
} // namespace playbacktest
