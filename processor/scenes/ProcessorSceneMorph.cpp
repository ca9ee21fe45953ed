/*
 * Builds the runtime that lets stored scenes morph into each other, changes the morph controls,
 * and describes or renders the result. A build prepares one plan per ordered pair of occupied
 * slots; publishing hands the runtime over through an atomic pointer and keeps the replaced one
 * until no in-use word names it. The methods that apply or render a morph copy the shared pair
 * under the state mutex and do the long work after releasing it. A pair exists only when both
 * scenes are stored and their curves fit the budget, so each lookup has to allow for null.
 */
#include "processor/ZunorAudioProcessor.h"

#include "processor/scenes/PreparedSceneMorph.h"
#include "processor/scenes/SceneMorphLayers.h"
#include "processor/scenes/ScenePassage.h"

#include <cmath>

namespace
{
constexpr std::int32_t subEngine = 3;
constexpr std::int32_t synthEngine = 5;

constexpr const char* invalidControlsText = "Invalid scene morph controls.";
constexpr const char* missingPairText = "Store both scenes within the morph curve budget first.";
constexpr const char* unavailablePairText = "Scene pair unavailable / retained take";
constexpr const char* unavailableSourceText = "Unavailable source";
constexpr const char* noMorphText = "Enable a prepared scene morph before rendering it.";

bool isSlot (std::int32_t slot) noexcept
{
    return slot >= 0 && slot < zunor::sceneSlotCount;
}

bool isLayer (int layer) noexcept
{
    return layer >= 0 && layer < zunor::layerSlotCount;
}

bool isBetweenEnds (float position) noexcept
{
    return position > 0.0f && position < 1.0f;
}

// All ranges include their ends: a slew of 20 ms passes and 19.9 ms fails. The two slots may be
// the same one.
bool areValidControls (const zunor::SceneMorphSettings& controls) noexcept
{
    return isSlot (controls.from) && isSlot (controls.to) && std::isfinite (controls.position) && controls.position >= 0.0f
           && controls.position <= 1.0f && std::isfinite (controls.slewMs) && controls.slewMs >= 20.0f
           && controls.slewMs <= 1000.0f;
}

// Null stands for several cases: no runtime, a slot out of range, an empty slot, or curves over
// the budget. The answer shares ownership, so the pair stays usable after the runtime it came from
// has been replaced.
std::shared_ptr<const zunor::ScenePair> pairOf (const zunor::SceneRuntime* runtime, bool workspace,
                                                const zunor::SceneMorphSettings& controls)
{
    if (runtime == nullptr || ! isSlot (controls.from) || ! isSlot (controls.to))
        return nullptr;

    return runtime->pairs[workspace ? 1 : 0][static_cast<std::size_t> (controls.from)][static_cast<std::size_t> (controls.to)];
}

// The reference points into the anchor, so the anchor has to outlive it.
const zunor::RenderSettings& settingsOf (const zunor::SceneAnchor& anchor, bool workspace) noexcept
{
    if (workspace)
        return anchor.shepardScene;

    return anchor.recipe.settings;
}

juce::String toneName (std::int32_t timbre)
{
    // Tested before the cast, which would turn a negative timbre into a huge index.
    if (timbre < 0 || timbre >= zunor::shepardTimbreCount)
        return "Unknown tone";

    return zunor::shepardTimbreNames[static_cast<std::size_t> (timbre)];
}

juce::String sourceName (const zunor::SourceAudio* source)
{
    return source != nullptr ? source->sourceName : juce::String (unavailableSourceText);
}

juce::String describeShepardLayer (const zunor::ShepardScene& scene, std::size_t layer)
{
    // The switch outranks the mode: a disabled tone layer reads as silent and its timbre is not
    // named.
    if (! scene.layers[layer].enabled)
        return "Silent";

    if (scene.modes[layer] == zunor::ShepardSourceMode::Tone)
        return toneName (scene.tones[layer].timbre);

    return sourceName (scene.sources[layer].get());
}

std::array<bool, zunor::layerSlotCount> zunorLayersDiffer (const zunor::SceneAnchor& from, const zunor::SceneAnchor& to)
{
    std::array<bool, zunor::layerSlotCount> differs;
    // Layers count as different until shown to be equal. Without prepared layers on both sides
    // nothing can be compared, and a layer wrongly called equal would have crossfade weight 0
    // throughout the morph.
    differs.fill (true);

    const auto* fromLayers = from.preparedRender != nullptr ? from.preparedRender->preparedLayers.get() : nullptr;
    const auto* toLayers = to.preparedRender != nullptr ? to.preparedRender->preparedLayers.get() : nullptr;

    if (fromLayers == nullptr || toLayers == nullptr)
        return differs;

    for (std::size_t k = 0; k < differs.size(); ++k)
    {
        const auto& a = from.recipe.settings.layers[k];
        const auto& b = to.recipe.settings.layers[k];
        // A layer is the same only if its material and all of these settings match; 4 voices
        // against 6 is enough to make it differ. Differences in other layer settings do not count
        // here and give the layer no crossfade window.
        const auto same = fromLayers->materials[k] == toLayers->materials[k] && a.synth.waveA == b.synth.waveA
                       && a.synth.waveB == b.synth.waveB && a.synth.voices == b.synth.voices
                       && a.variationSeed == b.variationSeed && a.enabled == b.enabled && a.engine == b.engine;
        differs[k] = ! same;
    }

    return differs;
}

std::array<bool, zunor::layerSlotCount> shepardLayersDiffer (const zunor::ShepardScene& from, const zunor::ShepardScene& to)
{
    std::array<bool, zunor::layerSlotCount> differs {};

    for (std::size_t k = 0; k < differs.size(); ++k)
    {
        // Sources are compared by address, not content. Two anchors with the same file match
        // because the reader's source pool has already made them point at one object.
        const auto same = from.sources[k] == to.sources[k] && from.modes[k] == to.modes[k]
                       && from.tones[k].timbre == to.tones[k].timbre
                       && from.layers[k].variationSeed == to.layers[k].variationSeed
                       && from.layers[k].enabled == to.layers[k].enabled;
        differs[k] = ! same;
    }

    return differs;
}

// Null when the two scenes' curves do not fit the morph budget.
std::shared_ptr<const zunor::ScenePair> makeScenePair (const std::shared_ptr<const zunor::SceneAnchor>& from,
                                                       const std::shared_ptr<const zunor::SceneAnchor>& to, bool workspace)
{
    // Required by create, but its reason goes no further than this function; callers see only a
    // null pair and answer with a sentence of their own.
    auto outcome = juce::Result::ok();
    std::shared_ptr<zunor::PreparedSceneMorph> morph;
    std::array<bool, zunor::layerSlotCount> differs {};

    if (workspace)
    {
        morph = zunor::PreparedSceneMorph::create (from->shepardScene, to->shepardScene, zunor::vedazarWorkspace,
                                                   &from->shepardScene.tones, &to->shepardScene.tones, outcome);
        differs = shepardLayersDiffer (from->shepardScene, to->shepardScene);
    }
    else
    {
        morph = zunor::PreparedSceneMorph::create (from->recipe.settings, to->recipe.settings, zunor::zunorWorkspace,
                                                   nullptr, nullptr, outcome);
        differs = zunorLayersDiffer (*from, *to);
    }

    if (morph == nullptr)
        return nullptr;

    // The last write to the plan. It has to come before the pair is made, because from then on the
    // plan is read by several threads without a lock.
    morph->assignLayerWindows (differs);
    return std::make_shared<const zunor::ScenePair> (zunor::ScenePair { from, to, std::move (morph), differs });
}
} // namespace

//==============================================================================
std::shared_ptr<ZunorAudioProcessor::SceneRuntime> ZunorAudioProcessor::buildSceneRuntime (const zunor::SceneTable& table)
{
    // Pairs are ordered and include a slot with itself, so 4 occupied slots in a workspace give 16
    // plans. Going from one scene to another and going back are separate plans. Copying the table
    // shares the anchors, so the runtime keeps them alive by itself.
    auto runtime = std::make_shared<SceneRuntime>();
    runtime->scenes = table;

    for (std::size_t workspace = 0; workspace < table.size(); ++workspace)
    {
        const auto& slots = table[workspace];

        for (std::size_t from = 0; from < slots.size(); ++from)
            for (std::size_t to = 0; to < slots.size(); ++to)
                if (slots[from] != nullptr && slots[to] != nullptr)
                    runtime->pairs[workspace][from][to] = makeScenePair (slots[from], slots[to], workspace == 1);
    }

    return runtime;
}

// Takes no lock of its own, although the other methods here read sceneRuntime under stateMutex.
// The order matters: retire the old runtime, publish the new pointer, and only then look at which
// runtimes are in use.
void ZunorAudioProcessor::publishSceneRuntime (std::shared_ptr<SceneRuntime> runtime)
{
    // Kept in the retired list because the audio thread holds a raw pointer; dropping the last
    // reference here could free the runtime in the middle of a block.
    if (morphState.sceneRuntime != nullptr)
        morphState.retiredSceneRuntimes.push_back (std::move (morphState.sceneRuntime));

    morphState.sceneRuntime = std::move (runtime);
    // Only the bare address is published. Ownership stays with sceneRuntime and, later, with the
    // retired list.
    morphState.publishedSceneRuntime.exchange (morphState.sceneRuntime.get());

    // Read after the exchange, in the order the audio thread hands a runtime
    // on: from the block's word to a workspace's pair word.
    const auto* block = morphState.sceneRuntimeInUse.load();
    const auto* zunorPair = morphState.morphRuntimeInUse[0].load();
    const auto* shepardPair = morphState.morphRuntimeInUse[1].load();

    // Drops each retired runtime that none of the three words names; the rest wait for a later
    // publish. If A is still playing, publishing B retires A and keeps it, and publishing C then
    // drops B unless a word names it. The release happens on this thread, not on the audio thread.
    std::erase_if (morphState.retiredSceneRuntimes, [=] (const std::shared_ptr<SceneRuntime>& retired)
    {
        const auto* held = retired.get();
        return held == nullptr || (held != block && held != zunorPair && held != shepardPair);
    });
}

//==============================================================================
juce::Result ZunorAudioProcessor::setSceneMorph (bool workspace, zunor::SceneMorphSettings controls)
{
    // This test and the pair test below come before any change, so a refused call leaves the sound
    // as it was.
    if (! areValidControls (controls))
        return juce::Result::fail (invalidControlsText);

    {
        const std::lock_guard lock (stateMutex);

        // Changing the scenes of a recalled comparison's morph leaves its
        // frozen runtime behind.
        const auto sameShepardPair = workspace && vedazarState.shepardScene != nullptr && controls.from == vedazarState.shepardScene->sceneMorph.from
                                  && controls.to == vedazarState.shepardScene->sceneMorph.to;
        // With the same two scenes, a change of position, slew or switch is checked against the
        // runtime the Vedazar sound already uses, and the playback context's runtime is kept
        // below. Any other pair is looked up in the live runtime.
        const auto runtime = sameShepardPair ? getShepardSceneRuntime() : morphState.sceneRuntime;

        // Only switching the morph on needs a pair. Disabled controls may name scenes that are not
        // stored yet.
        if (controls.enabled && pairOf (runtime.get(), workspace, controls) == nullptr)
            return juce::Result::fail (missingPairText);

        if (workspace)
        {
            auto scene = currentShepardDesign();
            scene.sceneMorph = controls;
            scene.edited = true;

            auto kept = sameShepardPair && vedazarState.shepardPlaybackContext != nullptr ? vedazarState.shepardPlaybackContext->runtime : nullptr;

            // Outside a batch the change is a batch of its own, as a commit is.
            const auto implicitBatch = vedazarState.shepardBatchDepth == 0;

            // The depth is raised around the install so that it runs inside an open batch, and put
            // back right after it.
            if (implicitBatch)
            {
                vedazarState.shepardBatchDepth = 1;
                vedazarState.shepardBatchRecorded = false;
            }

            installShepardScene (std::move (scene), true, std::move (kept), true, nullptr);

            // Within an outer batch neither the depth nor the gestures are touched here, so
            // several changes can still form one batch.
            if (implicitBatch)
            {
                vedazarState.shepardBatchDepth = 0;
                vedazarState.shepardBatchRecorded = false;

                if (hostState.automationBridge != nullptr)
                    hostState.automationBridge->endAllGestures();
            }

            return juce::Result::ok();
        }

        zunor::RenderSettings current;
        // Starts from the current settings and replaces only the morph controls, so other edits
        // survive. The authored sound is stored first because automation and playback are both
        // given that stored copy; the undo step is recorded once everything is in place.
        buildCurrentSettings (current, nullptr);
        current.sceneMorph = controls;
        authoredSound.zunorSettings = current;
        notifyAutomationOfSettings (authoredSound.zunorSettings);
        publishPlaybackSettings (authoredSound.zunorSettings);
        recordUndoStep ("Scene morph", true);
    }

    // Reached by the Zunor path alone, with the mutex released; the Vedazar branch has returned by
    // now.
    requestRender (false);
    return juce::Result::ok();
}

// Answers the sound at the position set in the controls. With the morph off or no pair available,
// the current settings come back as they are. The tones are written only for the Vedazar
// workspace.
zunor::RenderSettings ZunorAudioProcessor::getMorphedSettings (bool workspace, zunor::ShepardToneArray* tones) const
{
    zunor::RenderSettings settings;
    zunor::ShepardToneArray toneSlots {};
    zunor::resetToneLayers (toneSlots);
    std::shared_ptr<const ScenePair> pair;

    {
        const std::lock_guard lock (stateMutex);
        std::shared_ptr<SceneRuntime> runtime;

        if (workspace)
        {
            const auto scene = currentShepardDesign();
            // Takes over only what RenderSettings holds. The tone slots lie outside it and are
            // copied separately.
            settings = scene;
            toneSlots = scene.tones;
            runtime = getShepardSceneRuntime();
        }
        else
        {
            buildCurrentSettings (settings, nullptr);
            runtime = morphState.sceneRuntime;
        }

        if (settings.sceneMorph.enabled)
            pair = pairOf (runtime.get(), workspace, settings.sceneMorph);
    }

    if (pair != nullptr)
    {
        const auto position = settings.sceneMorph.position;
        // The two calls belong together in this order: after reserveTarget the settings hold no
        // usable sound until apply has written them. Both work on a local copy, so allocating is
        // fine here.
        pair->morph->reserveTarget (settings);
        pair->morph->apply (settings, workspace ? &toneSlots : nullptr, position);

        // Strictly between the ends both scenes contribute, so a layer that is on in just one of
        // them has to count as on. At exactly 0 or 1 this is skipped and the switches stay as
        // apply wrote them.
        if (isBetweenEnds (position))
            zunor::enableLayersOfEitherScene (settings, settingsOf (*pair->fromScene, workspace),
                                              settingsOf (*pair->toScene, workspace));
    }

    if (workspace && tones != nullptr)
        *tones = toneSlots;

    return settings;
}

// Holds the mutex to the end, so the helpers called here run with it held. With the morph on, a
// missing pair or a layer out of range gives the unavailable text.
juce::String ZunorAudioProcessor::describeScenePair (int layer, bool workspace, const zunor::SceneMorphSettings& controls) const
{
    const std::lock_guard lock (stateMutex);
    const auto runtime = workspace ? getShepardSceneRuntime() : morphState.sceneRuntime;
    const auto pair = isLayer (layer) && controls.enabled ? pairOf (runtime.get(), workspace, controls) : nullptr;

    if (pair != nullptr)
    {
        const auto from = describeAnchorLayerSource (*pair->fromScene, layer);
        const auto to = describeAnchorLayerSource (*pair->toScene, layer);
        // Equal names are given once; otherwise the answer reads like "Scene sources / Rain to
        // Piano".
        return from == to ? from : "Scene sources / " + from + " to " + to;
    }

    // Off, a layer reads as the sources lists describe it.
    if (! controls.enabled)
        return workspace ? describeShepardLayerSource (layer) : describeZunorLayerSource (layer);

    return unavailablePairText;
}

juce::String ZunorAudioProcessor::describeAnchorLayerSource (const SceneAnchor& anchor, int layer)
{
    if (! isLayer (layer))
        return unavailableSourceText;

    const auto index = static_cast<std::size_t> (layer);

    if (anchor.isShepard)
        return describeShepardLayer (anchor.shepardScene, index);

    const auto& settings = anchor.recipe.settings.layers[index];

    if (! settings.enabled)
        return "Silent";

    // The oscillator engines are answered before any source is looked at, so a source still stored
    // for such a layer is not named.
    if (settings.engine == subEngine)
        return "Sub oscillator";

    if (settings.engine == synthEngine)
        return "Dual oscillator synth";

    const auto& own = anchor.recipe.layerSources[index];
    const auto& slot = own.has_value() ? *own : anchor.recipe.mainSource;
    return sourceName (slot.audio.get());
}

//==============================================================================
zunor::RenderResult ZunorAudioProcessor::renderCurrentSceneMorph (bool workspace, double seconds, double sampleRate,
                                                                  const std::atomic<bool>* cancel,
                                                                  std::atomic<float>* progress) const
{
    // Both are copied out under the lock and the render then runs without it. The shared pair
    // keeps the scenes and the plan alive even if a newer runtime is published meanwhile.
    zunor::SceneMorphSettings controls;
    std::shared_ptr<const ScenePair> pair;

    {
        const std::lock_guard lock (stateMutex);

        if (workspace)
        {
            controls = currentShepardDesign().sceneMorph;
            pair = pairOf (getShepardSceneRuntime().get(), true, controls);
        }
        else
        {
            zunor::RenderSettings settings;
            buildCurrentSettings (settings, nullptr);
            controls = settings.sceneMorph;
            pair = pairOf (morphState.sceneRuntime.get(), false, controls);
        }
    }

    // pairOf does not look at the switch, so it is tested here as well. A refusal comes back as a
    // message in an otherwise default result, not as an exception.
    if (! controls.enabled || pair == nullptr)
    {
        zunor::RenderResult refused;
        refused.message = noMorphText;
        return refused;
    }

    // Gives the renderer a callback it can call even when the caller passed no progress. The
    // pointer is captured as it is, so the atomic has to outlive the render.
    const std::function<void (float)> report = [progress] (float value)
    {
        if (progress != nullptr)
            progress->store (value);
    };

    return zunor::renderScenePassage (*pair, workspace, controls, seconds, sampleRate, cancel, report, false, 0.0);
}
