/*
 * Carries playback requests and playback state between the processor's callers and its player
 * through atomics, mainly those in handOff. A request stores its positions and flags first and its
 * transportCommand last, and a later command replaces one not yet taken. In the other direction,
 * getPlaybackSnapshot works out under stateMutex which render is being heard and describes it with
 * the recipe it came from. Scopes, meters and layer telemetry are copied from the player's stages
 * without that mutex.
 */
#include "processor/ZunorAudioProcessor.h"

#include "processor/playback/PlaybackStages.h"

#include <algorithm>
#include <cmath>

namespace
{
// ProcessorFactoryRecipes.cpp declares these two engine numbers again, so a change here has to be
// made there too.
constexpr std::int32_t subEngine = 3;
constexpr std::int32_t synthEngine = 5;
constexpr int readAttempts = 4;

// The finite test comes first because std::clamp hands a NaN straight back. Infinity also becomes
// 0, not 1, while a finite 1.7 becomes 1.
float cleanPosition (float position) noexcept
{
    return std::isfinite (position) ? std::clamp (position, 0.0f, 1.0f) : 0.0f;
}

juce::String nameOf (const std::shared_ptr<const zunor::SourceAudio>& source)
{
    return source != nullptr ? source->sourceName : juce::String ("No source");
}

template <typename Ring, typename Output>
std::uint64_t copyRing (const Ring& ring, Output& left, Output& right)
{
    // The count is a running total that is not wrapped, so count % length is the slot after the
    // newest frame. With length 4 and count 6, slots 2, 3, 0, 1 are copied, oldest first. With
    // count 3, slots 0 to 2 land in entries 1 to 3 and entry 0 keeps what the caller had there.
    // The length comes from the output, so it has to equal the ring's own.
    const auto count = ring.count.load (std::memory_order_acquire);
    const auto length = static_cast<std::uint64_t> (left.size());
    const auto newest = std::min (count, length);
    const auto first = static_cast<std::size_t> (length - newest);

    for (std::size_t i = 0; i < static_cast<std::size_t> (newest); ++i)
    {
        const auto slot = static_cast<std::size_t> ((count - newest + i) % length);
        left[first + i] = ring.frames[0][slot].load (std::memory_order_relaxed);
        right[first + i] = ring.frames[1][slot].load (std::memory_order_relaxed);
    }

    return count;
}
} // namespace

//==============================================================================
void ZunorAudioProcessor::playFrom (float start)
{
    const auto position = cleanPosition (start);
    // Everything the command refers to is stored before it: these are sequentially consistent
    // stores, so a thread that sees playCommand also sees this start position and the cancelled
    // preview.
    handOff.cuePosition.store (position);
    handOff.requestedStartFraction.store (position);
    handOff.cancelPreview();
    handOff.transportCommand.store (playCommand);
}

void ZunorAudioProcessor::seekAndPlay (float position, bool playWhenCued)
{
    const auto cue = cleanPosition (position);

    // Cueing while a source preview plays goes back to the zunor itself.
    if (playWhenCued && handOff.previewMode.load() != 0)
    {
        playFrom (cue);
        return;
    }

    // Reached with no preview playing, or with playWhenCued false. In the second case the preview
    // is still cancelled, and playOnCue is 0 when the cue command arrives.
    handOff.cuePosition.store (cue);
    handOff.cancelPreview();
    handOff.requestedStartFraction.store (cue);
    handOff.playOnCue.store (playWhenCued ? 1 : 0);
    handOff.transportCommand.exchange (cueCommand);
}

void ZunorAudioProcessor::stopPreview()
{
    handOff.cancelPreview();

    {
        // The mutex guards only the message and is released before the stop command is stored.
        const std::lock_guard lock (stateMutex);
        previewState.previewMessage.clear();
    }

    handOff.transportCommand.store (stopCommand);
}

void ZunorAudioProcessor::stopForEditorClose()
{
    // Unlike stopPreview, this leaves previewMessage as it is and sends a command of its own.
    handOff.cancelPreview();
    handOff.transportCommand.store (stopUnlessHeldCommand);
}

void ZunorAudioProcessor::startShepardPlayback()
{
    handOff.cancelPreview();
    handOff.transportCommand.store (startShepardCommand);
}

void ZunorAudioProcessor::stopShepardPlayback()
{
    handOff.transportCommand.store (stopShepardCommand);
}

void ZunorAudioProcessor::setComparisonLevelMatch (bool on)
{
    const std::uint8_t value = on ? 1 : 0;

    // The exchange returns the previous value, so setting the same state twice counts as one
    // authored change, even from two threads at once.
    if (handOff.comparisonLevelMatch.exchange (value) != value)
        authoredSound.authoredChangeCount.fetch_add (1);
}

//==============================================================================
ZunorAudioProcessor::PlaybackSnapshot ZunorAudioProcessor::getPlaybackSnapshot() const
{
    const std::lock_guard lock (stateMutex);

    PlaybackSnapshot snapshot;
    snapshot.playing = handOff.playing.load() != 0;
    // This raw pointer serves only to identify the render and is not dereferenced. The branches
    // below look for the shared pointer that owns the same render, and that copy keeps it alive
    // once the snapshot has left the lock. The recipe pointers get no such protection: they point
    // into state under stateMutex and are valid only inside this method.
    const auto* audible = handOff.currentRenderInUse.load();

    std::shared_ptr<const zunor::RenderResult> render;
    const Recipe* recipe = nullptr;

    if (snapshot.playing && audible != nullptr)
    {
        if (previewState.previewRender.get() == audible && previewState.previewRecipe.has_value())
        {
            render = previewState.previewRender;
            recipe = &*previewState.previewRecipe;
            snapshot.preview = true;
            snapshot.previewLayer = previewState.previewLayer;
        }
        else if (renderWorker.currentRender.get() == audible && renderWorker.currentRecipe.has_value())
        {
            render = renderWorker.currentRender;
            recipe = &*renderWorker.currentRecipe;
        }
        else if (handOff.presetAuditionRender.get() == audible && handOff.presetAuditionRecipe.has_value())
        {
            render = handOff.presetAuditionRender;
            recipe = &*handOff.presetAuditionRecipe;
        }
        else
        {
            // A replaced take can still be the one heard, so the retired ones are searched last.
            // The layer comes from the retired entry, since previewState may already describe
            // another preview.
            for (const auto& retired : handOff.retiredTakes)
            {
                if (retired.take.render.get() != audible)
                    continue;

                render = retired.take.render;
                recipe = &retired.take.recipe;
                snapshot.preview = handOff.previewMode.load() != 0;
                snapshot.previewLayer = retired.layer;
                break;
            }
        }
    }

    // Covers a stopped transport as well as an audible render that none of the owners above holds.
    // With no current render either, the settings stay at their defaults and the gain reads 0 dB.
    if (render == nullptr && renderWorker.currentRender != nullptr)
    {
        render = renderWorker.currentRender;
        recipe = renderWorker.currentRecipe.has_value() ? &*renderWorker.currentRecipe : nullptr;
        snapshot.preview = false;
        snapshot.previewLayer = -1;
    }

    if (recipe != nullptr)
    {
        snapshot.settings = recipe->settings;
        snapshot.mainSourceName = nameOf (recipe->mainSource.audio);

        for (std::size_t i = 0; i < snapshot.layerSourceLabels.size(); ++i)
        {
            const auto engine = recipe->settings.layers[i].engine;
            const auto& own = recipe->layerSources[i];

            if (engine == subEngine)
                snapshot.layerSourceLabels[i] = "Internal sub oscillator";
            else if (engine == synthEngine)
                snapshot.layerSourceLabels[i] = "Dual oscillator synth";
            else
                snapshot.layerSourceLabels[i] = nameOf (own.has_value() && own->audio != nullptr ? own->audio
                                                                                                  : recipe->mainSource.audio);
        }

        if (snapshot.preview)
        {
            // A layer of -1, or one outside the slots, means the preview is of the main source.
            const auto layer = snapshot.previewLayer;
            const auto* own = layer >= 0 && layer < zunor::layerSlotCount && recipe->layerSources[static_cast<std::size_t> (layer)].has_value()
                                ? &*recipe->layerSources[static_cast<std::size_t> (layer)]
                                : nullptr;
            snapshot.previewSource = own != nullptr && own->audio != nullptr ? own->audio : recipe->mainSource.audio;
            snapshot.mainSourceName = nameOf (snapshot.previewSource);
            snapshot.differs = false;
        }
        else
        {
            // This first answer compares whole recipes. It stands only if the render has no
            // prepared layers or no live settings are in use; otherwise it is replaced below.
            snapshot.differs = ! zunor::recipesMatch (*recipe, captureRecipe());
            const auto* liveSettings = handOff.liveRenderSettingsInUse.load();

            if (render != nullptr && render->preparedLayers != nullptr && liveSettings != nullptr)
            {
                // The settings in use are alive: only a publication under this
                // mutex could retire them.
                snapshot.settings = *liveSettings;
                hostState.automationBridge->readEffectiveValues (snapshot.settings);

                // A duration of 0 leaves the one from the settings in place.
                if (const auto duration = handOff.effectiveDuration.load(); duration > 0.0)
                    snapshot.settings.duration = duration;

                snapshot.settings.renderTempoBpm = handOff.effectiveTempo.load();

                const auto& morph = snapshot.settings.sceneMorph;
                const auto& rendered = render->settings.sceneMorph;

                // With a morph on, only its switch, its two ends and its position are compared,
                // and a position 0.000005 away still counts as equal. Without one, the sound
                // differs only if the authored sources and effective settings would hash to
                // another key than the layers were prepared under.
                if (morph.enabled)
                    snapshot.differs = rendered.enabled != morph.enabled || rendered.from != morph.from || rendered.to != morph.to
                                    || std::abs (rendered.position - morph.position) > 1.0e-5f;
                else
                    snapshot.differs = zunor::hashLayerPreparation (zunor::layerSourcesOf (captureRecipe()), snapshot.settings)
                                    != render->preparedLayers->key;
            }
        }
    }

    if (render != nullptr)
    {
        // Has to follow the live settings above, which would overwrite it. A preview or a render
        // without prepared layers lasts exactly as long as its audio.
        if (snapshot.preview || render->preparedLayers == nullptr)
            snapshot.settings.duration = render->lengthSeconds;

        auto gain = 1.0f;

        if (snapshot.playing)
        {
            gain = player.displayedGain.load();
        }
        else if (handOff.comparisonLevelMatch.load() != 0)
        {
            // While stopped, the gain is the one stored for the comparison take that holds this
            // render, or 1 if none does.
            for (std::size_t take = 0; take < handOff.comparisonRenders.size(); ++take)
                if (handOff.comparisonRenders[take].load() == render.get())
                    gain = handOff.comparisonMatchGains[take].load();
        }

        // A gain of 0.5 gives about -6 dB. Zero is caught before the logarithm, which would be
        // minus infinity, and very small gains stop at -100 dB.
        snapshot.gainDb = gain > 0.0f ? std::max (20.0f * std::log10 (gain), -100.0f) : -100.0f;
    }
    else
    {
        snapshot.gainDb = 0.0f;
    }

    // Moved only here, since the gain search above still needs the pointer.
    snapshot.render = std::move (render);
    snapshot.progress = snapshot.playing ? handOff.playbackProgress.load() : 0.0f;
    return snapshot;
}

//==============================================================================
ZunorAudioProcessor::OutputScopeHistory ZunorAudioProcessor::getOutputScopeHistory() const
{
    OutputScopeHistory history;
    history.count = copyRing (player.stages->outputScope, history.left, history.right);
    return history;
}

ZunorAudioProcessor::LiveScope ZunorAudioProcessor::copyLiveScope() const
{
    LiveScope scope;
    // The returned count is dropped: this scope carries no position, unlike the output history.
    copyRing (player.stages->liveScope, scope.left, scope.right);
    const auto& slots = player.stages->telemetry.slots;
    const auto relaxed = std::memory_order_relaxed;

    for (std::size_t i = 0; i < scope.meterA.size(); ++i)
    {
        scope.meterA[i] = slots[i][0].load (relaxed);
        scope.meterB[i] = slots[i][1].load (relaxed);
        scope.meterC[i] = slots[i][2].load (relaxed);
        scope.meterD[i] = slots[i][3].load (relaxed);
    }

    return scope;
}

ZunorAudioProcessor::MeterReadings ZunorAudioProcessor::getMeterReadings (int workspace) const
{
    MeterReadings readings;
    // Workspace 1 reads the second bank of meters; any other number reads the first.
    const auto& meters = player.stages->meters[workspace == 1 ? 1u : 0u];

    for (std::size_t i = 0; i < readings.master.size(); ++i)
        readings.master[i] = meters.master[i].load();

    for (std::size_t i = 0; i < readings.returns.size(); ++i)
        readings.returns[i] = meters.returns[i].load();

    for (std::size_t i = 0; i < readings.layers.size(); ++i)
        for (std::size_t side = 0; side < 2; ++side)
            readings.layers[i][side] = meters.layers[i][side].load();

    for (std::size_t i = 0; i < readings.correlation.size(); ++i)
        readings.correlation[i] = meters.correlation[i].load();

    return readings;
}

bool ZunorAudioProcessor::isSourcePreviewPending() const noexcept
{
    return handOff.previewPending.load() != 0 || handOff.previewReady.load() != 0;
}

double ZunorAudioProcessor::getShepardElapsedSeconds() const noexcept
{
    return player.stages->telemetry.elapsedSeconds.load (std::memory_order_relaxed);
}

ZunorAudioProcessor::LiveLayerState ZunorAudioProcessor::readLiveLayerState (int layer) const
{
    if (layer < 0 || layer >= zunor::layerSlotCount)
        return {};

    const auto& telemetry = player.stages->telemetry;
    const auto& words = telemetry.layers[static_cast<std::size_t> (layer)];

    // Reads the words under a sequence count. An odd count is taken as a write in progress, and a
    // count that changed during the copy, say from 8 to 10, means the words may be mixed, so the
    // copy is dropped. Either case uses up one of the four attempts, with no wait between them.
    for (int attempt = 0; attempt < readAttempts; ++attempt)
    {
        const auto before = telemetry.sequence.load (std::memory_order_acquire);

        if ((before & 1u) != 0)
            continue;

        LiveLayerState state;
        std::size_t word = 0;
        // Words carry no labels, so the loops below must take them in the order they were laid
        // out: summary, components, spare components, morph.
        const auto next = [&words, &word] { return words[word++].load (std::memory_order_relaxed); };

        for (auto& value : state.summary)
            value = next();

        for (auto* components : { &state.components, &state.spareComponents })
            for (auto& component : *components)
                for (auto& value : component)
                    value = next();

        for (auto& value : state.morph)
            value = next();

        // Keeps the relaxed word loads above from moving past the second look at the sequence,
        // which would then prove nothing.
        std::atomic_thread_fence (std::memory_order_acquire);

        if (telemetry.sequence.load (std::memory_order_relaxed) == before)
            return state;
    }

    // The same empty state as for a layer out of range, so a caller cannot tell the two apart.
    return {};
}
