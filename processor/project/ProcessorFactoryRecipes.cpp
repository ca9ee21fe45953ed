/*
 * Loads factory recipes into the processor and chooses the sound a new instance starts with.
 * applyFactoryRecipe does its slow work on local copies without stateMutex, then commits sources,
 * settings, preset details and undo step together under it, so a failure keeps the previous sound.
 * Media size is checked before the preparation and again at the commit. The two start-up methods
 * get their recipes through prepareFactoryRecipe, which is handed this processor.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/generators/DesignedSources.h"
#include "engine/render/PlaybackLayers.h"
#include "records/ShepardMediaTally.h"
#include "state/RenderSettingsSanitiser.h"
#include "state/StartupSound.h"
#include "storage/ApplicationFolders.h"
#include "storage/FactoryRecipePack.h"
#include "storage/RecipePreparation.h"

#include <algorithm>
#include <optional>

namespace
{
constexpr std::int32_t subEngine = 3;
constexpr std::int32_t synthEngine = 5;
constexpr int highestPalette = 11;
constexpr double factorySourceRate = 48000.0;
constexpr std::int32_t fileSourceGeneration = 1;
constexpr double repeatWindowMs = 500.0;

constexpr int zunorPackKind = 0;
constexpr int shepardPackKind = 1;
const char* const startupRecipeId = "redline-charge";

const juce::String overPresetLimit = "Factory sources exceed the portable preset limit.";
const juce::String overCombinedLimit =
    "Factory sources and stored scenes exceed the combined portable limit. Previous sound kept.";
const juce::String notPrepared = "Could not prepare the selected preset. Previous sound kept.";
const juce::String startupNotRecalled =
    "The saved startup sound could not be recalled. Vidarud Ezidiv was loaded for this new instance.";

bool isOscillatorEngine (std::int32_t engine)
{
    return engine == subEngine || engine == synthEngine;
}

std::uint64_t storedFileBytes (const zunor::SourceSlot& slot)
{
    // A generated source is given no file bytes, so it adds nothing to the embedded total.
    return slot.fileBytes != nullptr ? static_cast<std::uint64_t> (slot.fileBytes->getSize()) : 0;
}
} // namespace

juce::Result ZunorAudioProcessor::applyFactoryRecipe (const zunor::RenderSettings& settings,
                                                      const std::array<int, zunor::layerSlotCount>& palettes,
                                                      const std::array<juce::File, zunor::layerSlotCount>& files,
                                                      const std::array<juce::String, zunor::layerSlotCount>& provenances,
                                                      bool hasTempo, const juce::String& name, const juce::String& id,
                                                      int sourceRevision,
                                                      const std::array<std::shared_ptr<const juce::MemoryBlock>, zunor::layerSlotCount>& checkedTextures)
{
    const auto recipeSettings = zunor::sanitiseRenderSettings (settings);

    // Sources are read and generated without the lock: a file can take
    // seconds, which the render worker and the editors must not wait for.
    zunor::LayerSourceSlots candidates;
    std::uint64_t embeddedBytes = 0;

    for (std::size_t layer = 0; layer < candidates.size(); ++layer)
    {
        // A file takes precedence over a palette. A layer with neither, for example palette -1 and
        // an empty path, keeps an empty slot and later falls back to the main source.
        if (files[layer].getFullPathName().isNotEmpty())
        {
            zunor::SourceSlot loaded;

            if (auto result = loadSourceFromFile (files[layer], loaded, provenances[layer], checkedTextures[layer]); result.failed())
                return result;

            loaded.generation = fileSourceGeneration;
            embeddedBytes += storedFileBytes (loaded);
            candidates[layer] = std::move (loaded);
        }
        else if (palettes[layer] >= 0 && palettes[layer] <= highestPalette)
        {
            zunor::SourceSlot generated;
            generated.audio = zunor::makeSharedSourceAudio (
                zunor::generateDesignedSource (palettes[layer], factorySourceRate, recipeSettings.seed, sourceRevision));
            generated.palette = palettes[layer];
            generated.seed = recipeSettings.seed;
            generated.generation = sourceRevision;
            candidates[layer] = std::move (generated);
        }
    }

    if (embeddedBytes > zunor::shepardPortableMediaLimit)
        return juce::Result::fail (overPresetLimit);

    zunor::SourceSlot main;
    std::shared_ptr<const zunor::PreparedLayers> reusable;

    const auto firstEngaged = std::find_if (candidates.begin(), candidates.end(),
                                            [] (const std::optional<zunor::SourceSlot>& slot) { return slot.has_value(); });

    // The sound the recipe makes, as the budget measures it: the current
    // recipe with the new sources in place.
    const auto withinCombinedLimit = [&]
    {
        // Reads main by reference and the authored state through captureRecipe, so it may be
        // called only once main is chosen and with stateMutex held, as both calls below do.
        zunor::SceneAnchor sound;
        sound.recipe = captureRecipe();
        sound.recipe.mainSource = main;
        sound.recipe.layerSources = candidates;
        return measureSceneMedia (&sound, nullptr, nullptr) <= zunor::shepardPortableMediaLimit;
    };

    {
        const std::lock_guard lock (stateMutex);
        // The first layer that has a source also supplies the main one: if only layers 2 and 3 are
        // filled, layer 2's is used. With none filled it is the initial designed source.
        main = firstEngaged != candidates.end() ? **firstEngaged : authoredSound.initialDesignedSource;

        if (! withinCombinedLimit())
            return juce::Result::fail (overCombinedLimit);

        const auto& material = handOff.presetAuditionRender != nullptr ? handOff.presetAuditionRender : renderWorker.currentRender;
        // Copying the shared pointer keeps these layers alive after the lock is released, even if
        // the render they came from is replaced during the preparation.
        reusable = material != nullptr ? material->preparedLayers : nullptr;
    }

    zunor::LayerSourcePointers sources {};

    for (std::size_t layer = 0; layer < sources.size(); ++layer)
        if (! isOscillatorEngine (recipeSettings.layers[layer].engine))
            sources[layer] = candidates[layer].has_value() ? candidates[layer]->audio.get() : main.audio.get();

    zunor::RenderResult prepared;

    try
    {
        // Runs without the lock. It can fail in three ways, each checked before anything is
        // committed: an exception, a message in the result, or a result without layers.
        zunor::preparePlaybackLayers (prepared, sources, recipeSettings, nullptr, {}, std::move (reusable));
    }
    catch (const std::exception&)
    {
        return juce::Result::fail (notPrepared);
    }

    if (prepared.message.isNotEmpty())
        return juce::Result::fail (prepared.message);

    if (prepared.preparedLayers == nullptr)
        return juce::Result::fail (notPrepared);

    const auto label = "Factory recipe / " + name;
    bool refused = false;

    beginEditGesture (label);

    {
        const std::lock_guard lock (stateMutex);

        // Measured again with the lock held to the end of the commit: a
        // scene stored since the first measure would otherwise leave a sound
        // that can no longer be saved whole.
        if (! withinCombinedLimit())
        {
            // Only noted here, because returning at once would skip endEditGesture and leave the
            // gesture open.
            refused = true;
        }
        else
        {
            authoredSound.mainSource = main;
            authoredSound.layerSources = candidates;
            authoredSound.zunorSettings = recipeSettings;

            authoredSound.presetName = name;
            authoredSound.presetKey = "factory:" + id;
            authoredSound.libraryCategory.clear();
            authoredSound.libraryTags.clear();

            // Tempo sync is switched off by every recipe, but the tempo itself changes only if the
            // recipe brings one.
            authoredSound.timing.tempoEnabled = false;

            if (hasTempo)
                authoredSound.timing.tempoBpm = recipeSettings.renderTempoBpm;

            notifyAutomationOfSettings (authoredSound.zunorSettings);
            syncTempoParameter();

            // Has to follow the assignments above, since captureRecipe reads them. The prepared
            // render is moved away here and must not be used afterwards.
            rememberPresetAudition (captureRecipe(), std::make_shared<const zunor::RenderResult> (std::move (prepared)));

            // The gesture's step would never merge with an earlier one: the
            // same recipe loaded again at once joins the step it left, as
            // long as nothing else was recorded in between.
            const auto now = authoring.editClock();

            // A second load after 200 ms joins the step, one after 500 ms does not. Each load
            // renews the time, so a run of loads 400 ms apart stays one step.
            if (! authoring.undoList.empty() && authoring.lastStepLabel == label && authoredSound.authoredChangeCount.load() == authoring.factoryStepRevision
                && now - authoring.factoryStepTime < repeatWindowMs)
                authoring.gestureRecorded = true;

            recordUndoStep (label, true);
            authoring.factoryStepTime = now;
            // Read after recordUndoStep, so that a count added by the step itself does not pass
            // for a change made in between.
            authoring.factoryStepRevision = authoredSound.authoredChangeCount.load();
        }
    }

    endEditGesture();

    if (refused)
        return juce::Result::fail (overCombinedLimit);

    // Reached only after a commit, with the lock released and the gesture closed.
    requestRender (true);
    return juce::Result::ok();
}

ZunorAudioProcessor::PresetInfo ZunorAudioProcessor::getPresetInfo() const
{
    const std::lock_guard lock (stateMutex);
    return { authoredSound.presetName, authoredSound.presetKey, authoredSound.libraryCategory, authoredSound.libraryTags };
}

juce::Result ZunorAudioProcessor::restoreStartupSound()
{
    zunor::StartupSoundPreference preference;
    juce::MemoryBlock bytes;
    const auto loaded = zunor::loadStartupSound (zunor::applicationDataFolder(), preference, bytes);
    // Kept apart from the load result, to tell a saved sound that could not be recalled from no
    // saved sound at all.
    const auto named = preference.file.isNotEmpty();

    if (loaded.wasOk() && named
        && restoreProjectState (bytes, wrapperType == wrapperType_Standalone ? 1 : 0).wasOk())
        return juce::Result::ok();

    const auto pack = zunor::loadFactoryRecipePack (zunorPackKind, {});
    const auto factory = zunor::prepareFactoryRecipe (pack, *this, startupRecipeId, nullptr, nullptr);

    // If the factory recipe failed too, a render is still requested, for whatever sound the
    // processor now holds.
    if (factory.wasOk())
        recordRestoredProjectTake();
    else
        requestRender (true);

    // The factory failure is reported first, then the failed load. A saved sound that loaded but
    // could not be restored gets the general message, and having none saved counts as success.
    if (factory.failed())
        return factory;

    if (loaded.failed())
        return loaded;

    return named ? juce::Result::fail (startupNotRecalled) : juce::Result::ok();
}

void ZunorAudioProcessor::prepareFirstShepardRecipe()
{
    // Without a readable pack that lists a recipe the default scene stays,
    // and nothing is reported.
    const auto pack = zunor::loadFactoryRecipePack (shepardPackKind, {});

    // The empty check also protects the front() call below.
    if (pack.status.failed() || pack.entries.empty())
        return;

    if (zunor::prepareFactoryRecipe (pack, *this, pack.entries.front().id, nullptr, nullptr).failed())
        return;

    // The first Vedazar sound is where the history starts, not a step of it.
    const std::lock_guard lock (stateMutex);
    // The lock is taken only after the recipe is in place, and both lists are emptied before the
    // prune, which therefore finds no history in them.
    vedazarState.shepardUndoList.clear();
    vedazarState.shepardRedoList.clear();
    pruneShepardPlaybackContexts();
}
