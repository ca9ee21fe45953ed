/*
 * Turns a Vedazar scene, which repeats in cycles, into a finite Zunor sound with one captured
 * recording per enabled layer. The work has two stages. prepareShepardTransfer copies what it
 * needs under stateMutex, then captures, encodes and renders without the lock, and returns a
 * snapshot holding a result, an error text or a cancelled mark. commitShepardTransfer takes that
 * snapshot, checks under the lock that the Zunor still matches the copied recipe and that the
 * media still fits, and installs the finished render. A new take replaces the Zunor's layers,
 * while an append fills its free slots.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/CancelFlag.h"
#include "engine/render/OfflineRender.h"
#include "engine/vedazar/CurveRepeat.h"
#include "engine/vedazar/SceneCapture.h"
#include "processor/scenes/PreparedSceneMorph.h"
#include "processor/scenes/SceneMorphCapture.h"
#include "records/ShepardMediaTally.h"
#include "state/SourceImport.h"

#include <cmath>
#include <exception>
#include <vector>

namespace
{
constexpr double captureRate = 48000.0;
constexpr double shortestTake = 1.0;
constexpr double longestTake = 30.0;
constexpr double latestStartBeforeEnd = 0.02;
constexpr double appendLengthTolerance = 0.00001;
constexpr std::uint64_t wavHeaderRoom = 1024;
// Two channels of four-byte floats.
constexpr std::uint64_t bytesPerStereoFloatFrame = 8;
constexpr std::int32_t capturedGeneration = 3;

constexpr const char* lengthText = "Choose a finite Zunor length between 1 and 30 seconds.";
constexpr const char* noPairText = "The current morph pair is unavailable. Previous workspaces kept.";
constexpr const char* noLayerText = "Enable at least one Vedazar layer before transferring the scene.";
constexpr const char* noFreeSlotsText = "The Zunor rack has too few free slots. Use New Zunor take or free enough layer slots.";
constexpr const char* sharedEffectsText = "Append cannot preserve two independent shared-effect setups. Use New Zunor take "
                                          "to retain the scene's complete effects and finishing.";
constexpr const char* appendLengthText = "Append uses the current Zunor length. Capture again with that length.";
constexpr const char* startsLateText = "An enabled scene layer starts after this finite take. Increase the length or move "
                                       "that entry.";
constexpr const char* noSourceText = "An enabled scene layer has no prepared source. Previous workspaces kept.";
constexpr const char* estimateText = "The combined sources exceed the portable-media budget. Shorten the capture before "
                                     "trying again.";
constexpr const char* noCaptureText = "A scene source could not be captured. Previous workspaces kept.";
constexpr const char* capturedBudgetText = "The complete captured sources exceed the portable-media budget.";
constexpr const char* notPreparedText = "The finite scene could not be prepared.";

constexpr const char* cancelledText = "Scene transfer cancelled. Previous workspaces kept.";
constexpr const char* changedText = "The Zunor changed during capture. Capture again; your edits were kept.";
constexpr const char* budgetChangedText = "The combined current/anchored media budget changed during capture. "
                                          "Previous workspaces kept.";
constexpr const char* nothingPreparedText = "No prepared scene is ready.";
constexpr const char* undoLabel = "Capture complete Vedazar scene";

// Progress is optional: a null pointer means that nobody is listening.
void report (std::atomic<float>* progress, double value) noexcept
{
    if (progress != nullptr)
        progress->store (static_cast<float> (value));
}

bool isSceneSlot (std::int32_t slot) noexcept
{
    return slot >= 0 && slot < zunor::sceneSlotCount;
}

// The sections a sound has only once, whichever layers it holds.
bool usesSharedSections (const zunor::RenderSettings& settings) noexcept
{
    return settings.sharedSpaceEnabled || settings.finish.enabled || settings.stereo.enabled
        || settings.performance.enabled || settings.modulation.enabled;
}

// The portable bytes of a zunor recipe's sources together with a Vedazar
// scene (none: no scene) and a scene table, each content once.
std::uint64_t measureMedia (const zunor::Recipe& recipe, const zunor::ShepardScene* scene, const zunor::SceneTable& table)
{
    zunor::ShepardMediaTally tally;
    tally.addZunorSources (recipe.mainSource, recipe.layerSources);

    if (scene != nullptr)
        tally.addShepardScene (*scene);

    tally.addSceneTable (table);
    return tally.portableBytes;
}

// The layer's envelope repeats with the layer's own modulation cycle when it
// has one, else with the scene's.
juce::Result repeatLayerVolume (zunor::VolumeEnvelope& output, const zunor::ShepardScene& work, std::size_t layer,
                                double seconds)
{
    const auto& source = work.layers[layer];
    const auto& cycles = source.linkedCycles;
    const auto start = static_cast<double> (source.startSeconds);
    auto period = work.duration;
    auto phase = 0.0;

    // With a scene duration of 8 seconds, a ratio of 2, a phase of 0.25 and a start at 2 seconds,
    // the period is 4 and the phase is 2 / 4 + 0.25 = 0.75. Unlinked, the period is 8 and the
    // phase 0.
    if (cycles.modulationLinked)
    {
        period = work.duration / static_cast<double> (cycles.modulationRatio);
        phase = std::fmod (start / period + static_cast<double> (cycles.modulationPhase), 1.0);
    }

    // The layer sounds only from its start to the end of the take, so the envelope covers that
    // remainder: a start at 2 seconds in a 10 second take leaves 8.
    return zunor::repeatVolumeEnvelopeForTake (output, source.volume, seconds - start, period, phase, false);
}

// A new take is the scene's sound over `seconds`, with none of the zunor's
// sources, layers or preset texts; the captured layers come in afterwards.
juce::Result shapeNewTake (zunor::Recipe& recipe, const zunor::ShepardScene& work, double seconds)
{
    auto& settings = recipe.settings;
    // Copies just the render settings part of the scene. The lines after it must follow, since
    // they override values that this assignment brings in.
    settings = static_cast<const zunor::RenderSettings&> (work);
    settings.duration = seconds;
    settings.sampleRate = captureRate;
    settings.liveSourceVersion = 1;
    settings.tempoEnabled = false;
    // The caller has already applied the morph to the scene, so the take holds the blended values
    // and must not morph again.
    settings.sceneMorph = zunor::SceneMorphSettings {};
    recipe.timing.tempoEnabled = false;

    for (auto& slot : recipe.layerSources)
        slot.reset();

    recipe.mainSource.fileBytes.reset();

    // The copied settings still carry the scene's enabled layers. All are switched off, and the
    // capture loop enables those that received a recording.
    for (auto& layer : settings.layers)
        layer.enabled = false;

    const auto sceneName = work.presetName.isNotEmpty() ? work.presetName : juce::String ("Vedazar scene");
    recipe.presetName = "Captured / " + sceneName;
    // The take is no longer the preset that the base recipe named, so its key, category and tags
    // are cleared.
    recipe.presetKey.clear();
    recipe.libraryCategory.clear();
    recipe.libraryTags.clear();

    // A Vedazar scene's duration is the length of one of its cycles.
    if (auto result = zunor::repeatCurveForTake (settings.curve, work.curve, seconds, work.duration, 0.0); result.failed())
        return result;

    return zunor::repeatVolumeEnvelopeForTake (settings.volume, work.volume, seconds, work.duration, 0.0, true);
}
} // namespace

//==============================================================================
ZunorAudioProcessor::ShepardTransferSnapshot ZunorAudioProcessor::prepareShepardTransfer (
    const zunor::ShepardScene& scene, double seconds, bool newTake, const std::atomic<bool>* cancel,
    std::atomic<float>* progress) const
{
    const auto failed = [] (juce::String error)
    {
        ShepardTransferSnapshot snapshot;
        snapshot.error = std::move (error);
        return snapshot;
    };

    const auto cancelled = []
    {
        ShepardTransferSnapshot snapshot;
        snapshot.cancelled = true;
        return snapshot;
    };

    report (progress, 0.0);

    if (zunor::isFlagSet (cancel))
        return cancelled();

    try
    {
        // The finite test is needed as well as the range: a NaN compares false with both limits
        // and would pass them.
        if (! std::isfinite (seconds) || seconds < shortestTake || seconds > longestTake)
            return failed (lengthText);

        auto work = zunor::sanitiseShepardScene (scene);
        auto state = std::make_shared<ShepardTransferState>();
        zunor::ShepardScene measuringScene;
        zunor::SceneTable measuringTable;
        std::shared_ptr<const ScenePair> morphPair;
        const auto& controls = work.sceneMorph;

        {
            // One lock covers all the reads, so that the recipe, scene, table and morph pair
            // belong to the same moment. The long work starts after it is released.
            const std::lock_guard lock (stateMutex);
            state->baseRecipe = captureRecipe();

            if (vedazarState.shepardScene != nullptr)
                measuringScene = *vedazarState.shepardScene;

            measuringTable = sceneStore.sceneTable;

            // A missing runtime or a slot out of range leaves the pair null, which is reported as
            // an error below. The shared pointer keeps the pair alive after the lock is gone.
            if (const auto runtime = getShepardSceneRuntime();
                controls.enabled && runtime != nullptr && isSceneSlot (controls.from) && isSceneSlot (controls.to))
                morphPair = runtime->pairs[1][static_cast<std::size_t> (controls.from)]
                                          [static_cast<std::size_t> (controls.to)];
        }

        if (controls.enabled)
        {
            if (morphPair == nullptr || morphPair->morph == nullptr || morphPair->fromScene == nullptr
                || morphPair->toScene == nullptr)
                return failed (noPairText);

            morphPair->morph->apply (work, &work.tones, controls.position);

            // Between the ends a layer of either scene sounds.
            if (controls.position > 0.0f && controls.position < 1.0f)
                for (std::size_t k = 0; k < work.layers.size(); ++k)
                    work.layers[k].enabled = morphPair->fromScene->shepardScene.layers[k].enabled
                                          || morphPair->toScene->shepardScene.layers[k].enabled;
        }

        auto& recipe = state->recipe;
        recipe = state->baseRecipe;

        std::vector<std::size_t> enabled, free;

        // Collects the scene layers to capture and the rack slots that can take them. A new take
        // may use every slot, so the shortage test below can only fail for an append.
        for (std::size_t k = 0; k < work.layers.size(); ++k)
        {
            if (work.layers[k].enabled)
                enabled.push_back (k);

            if (newTake || ! recipe.settings.layers[k].enabled)
                free.push_back (k);
        }

        if (enabled.empty())
            return failed (noLayerText);

        if (free.size() < enabled.size())
            return failed (noFreeSlotsText);

        std::vector<std::size_t> targets;

        if (! newTake)
        {
            // An append would have to merge two setups of sections that a sound has once, so
            // either side using one refuses it.
            if (usesSharedSections (work) || usesSharedSections (recipe.settings))
                return failed (sharedEffectsText);

            if (std::abs (seconds - recipe.settings.duration) > appendLengthTolerance)
                return failed (appendLengthText);

            // Fills the lowest free slots in order: with scene layers 1 and 3 enabled and slots 0
            // and 2 free, layer 1 goes to slot 0 and layer 3 to slot 2.
            targets.assign (free.begin(), free.begin() + static_cast<std::ptrdiff_t> (enabled.size()));

            // A disabled slot can still hold a recording, which would count towards the media
            // budget although it is about to be replaced.
            for (const auto target : targets)
                recipe.layerSources[target].reset();
        }
        else
        {
            if (auto result = shapeNewTake (recipe, work, seconds); result.failed())
                return failed (result.getErrorMessage());

            // The new take's slots are all empty, so each layer keeps its own index.
            targets = enabled;
        }

        // Refused before the expensive captures: a stereo float WAV of every
        // captured span with room for its header.
        std::uint64_t estimate = 0;

        for (const auto layer : enabled)
        {
            const auto start = static_cast<double> (work.layers[layer].startSeconds);

            // At least 0.02 seconds must be left to capture. In a 10 second take a start at 9.9
            // passes and one at 9.99 is refused.
            if (start >= seconds - latestStartBeforeEnd)
                return failed (startsLateText);

            const auto textured = work.modes[layer] != zunor::ShepardSourceMode::Tone;

            // A tone layer needs no texture. With a morph the sources come from the pair, so the
            // scene's own textures are not required.
            if (morphPair == nullptr && textured && work.textures[layer] == nullptr)
                return failed (noSourceText);

            // A layer that starts at 2 seconds in a 10 second take counts 8 x 48000 = 384000
            // frames, which is 3072000 bytes, plus 1024 for the header.
            estimate += static_cast<std::uint64_t> (std::llrint ((seconds - start) * captureRate)) * bytesPerStereoFloatFrame
                      + wavHeaderRoom;
        }

        // The new recordings must fit beside what the recipe, the current scene and the scene
        // table already hold.
        if (estimate + measureMedia (recipe, &measuringScene, measuringTable) > zunor::shepardPortableMediaLimit)
            return failed (estimateText);

        zunor::CapturedLayerSources captured {};

        // A morph captures its layers together in one call before the loop; without one, each
        // layer is captured in its own pass. Both report within 0.05 to 0.55.
        if (morphPair != nullptr)
            if (auto result = zunor::captureSceneMorphLayers (captured, *morphPair, controls, seconds, cancel,
                                                              [progress] (float p) { report (progress, 0.05 + 0.5 * p); });
                result.failed())
                return failed (result.getErrorMessage());

        const auto count = enabled.size();
        std::int32_t firstLayer = -1;

        for (std::size_t k = 0; k < count; ++k)
        {
            const auto from = enabled[k];
            const auto target = targets[k];

            if (zunor::isFlagSet (cancel))
                return cancelled();

            zunor::LayerSettings layer;

            // Fills the layer settings for the capture; the envelope is then replaced by one that
            // repeats over the finite take.
            if (auto result = zunor::validateSceneCapture (work, static_cast<int> (from), seconds, layer, true);
                result.failed())
                return failed (result.getErrorMessage());

            if (auto result = repeatLayerVolume (layer.volume, work, from, seconds); result.failed())
                return failed (result.getErrorMessage());

            std::shared_ptr<const zunor::SourceAudio> source = captured[from];

            if (morphPair == nullptr)
                source = zunor::captureShepardScene (work, static_cast<int> (from), seconds, cancel, nullptr, false,
                                                     [progress, k, count] (float p)
                                                     {
                                                         // The second of four layers, halfway through, gives
                                                         // 0.05 + 0.5 x 1.5 / 4 = 0.2375.
                                                         report (progress, 0.05 + 0.5 * (static_cast<double> (k) + p)
                                                                                      / static_cast<double> (count));
                                                     });

            // A null source can mean a cancel as well as a failure, so the flag decides which of
            // the two is returned.
            if (source == nullptr)
            {
                if (zunor::isFlagSet (cancel))
                    return cancelled();

                return failed (noCaptureText);
            }

            auto bytes = std::make_shared<juce::MemoryBlock>();

            if (auto result = zunor::encodeSourceWav (*source, *bytes); result.failed())
                return failed (result.getErrorMessage());

            // The slot holds the audio for rendering and the WAV bytes for storage, with the seed
            // of the scene layer it came from rather than of the target slot.
            const zunor::SourceSlot slot { source, std::move (bytes), zunor::importedAudioPalette, work.sourceSeeds[from],
                                           capturedGeneration };

            // The main source still has the old Zunor's audio at this point, so the first captured
            // layer takes its place.
            if (newTake && k == 0)
                recipe.mainSource = slot;

            recipe.layerSources[target] = slot;
            layer.enabled = true;
            auto& placed = recipe.settings.layers[target];
            placed = std::move (layer);

            // The zunor master stays, so the scene's master level moves into the layer.
            if (! newTake)
                placed.gain += work.master;

            // Remembers the first slot filled, which the snapshot hands to its receiver.
            if (firstLayer < 0)
                firstLayer = static_cast<std::int32_t> (target);

            // Checked again with the real encoded bytes after every layer, so that a capture over
            // the limit stops before the next one is made.
            if (measureMedia (recipe, &measuringScene, measuringTable) > zunor::shepardPortableMediaLimit)
                return failed (capturedBudgetText);
        }

        recipe.legacySourceBudget = false;

        // The sources every other render of a recipe gets, so that the
        // prepared layers serve the renders and playback that follow.
        const auto sources = zunor::layerSourcesOf (recipe);

        report (progress, 0.6);
        auto result = zunor::render (sources, recipe.settings, cancel,
                                     [progress] (float p) { report (progress, 0.6 + 0.4 * p); }, {});

        // Tested before the message, so that a cancelled render is not returned as an error.
        if (zunor::isFlagSet (cancel) || result.cancelled)
            return cancelled();

        if (result.message.isNotEmpty() || result.preparedLayers == nullptr || result.mix.getNumSamples() == 0)
            return failed (result.message.isNotEmpty() ? result.message : juce::String (notPreparedText));

        // Kept with the recipe it was made from, so that the commit can install the two together
        // without rendering again.
        state->render = std::make_shared<const zunor::RenderResult> (std::move (result));

        ShepardTransferSnapshot snapshot;
        snapshot.state = std::move (state);
        snapshot.firstLayer = firstLayer;
        report (progress, 1.0);
        return snapshot;
    }
    catch (const std::exception& failure)
    {
        // An exception from the capture or render, such as a failed allocation, becomes an
        // ordinary error text instead of leaving the method.
        return failed (juce::String::fromUTF8 (failure.what()));
    }
}

juce::Result ZunorAudioProcessor::commitShepardTransfer (const ShepardTransferSnapshot& snapshot,
                                                         const std::atomic<bool>* cancel)
{
    if (snapshot.cancelled || zunor::isFlagSet (cancel))
        return juce::Result::fail (cancelledText);

    if (snapshot.state == nullptr || snapshot.error.isNotEmpty())
        return juce::Result::fail (snapshot.error.isNotEmpty() ? snapshot.error : juce::String (nothingPreparedText));

    const auto& prepared = *snapshot.state;

    {
        const std::lock_guard lock (stateMutex);

        // The capture ran unlocked, so the Zunor may have changed since. Installing over a
        // different recipe would discard those edits, so the transfer is refused instead.
        if (! zunor::recipesMatch (captureRecipe(), prepared.baseRecipe))
            return juce::Result::fail (changedText);

        // The recipe match does not cover the Vedazar scene and the scene table, which may have
        // grown meanwhile, so the total is measured again with the live ones.
        if (measureMedia (prepared.recipe, vedazarState.shepardScene.get(), sceneStore.sceneTable) > zunor::shepardPortableMediaLimit)
            return juce::Result::fail (budgetChangedText);

        storeAuthoredSound (prepared.recipe);
        authoredSound.legacySourceBudget = false;
        notifyAutomationOfSettings (authoredSound.zunorSettings);

        // A comparison take no longer plays once another sound is installed.
        authoring.selectedComparisonSlot.store (-1);
        recordUndoStep (undoLabel, false);

        // The prepared render is the sound: nothing is rendered for it.
        installCurrentSound (captureRecipe(), prepared.render);
    }

    // Called after the lock's scope has closed, so that a woken worker does not have to wait for
    // this thread to release stateMutex.
    renderWorker.renderCondition.notify_one();
    return juce::Result::ok();
}
