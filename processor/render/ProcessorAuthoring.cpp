#include "processor/ZunorAudioProcessor.h"

#include "settings/AutomationCatalog.h"
#include "state/RenderSettingsSanitiser.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace
{
constexpr std::size_t historyEntryLimit = 24;
constexpr std::int64_t historyMediaBudget = 268435456; // 256 MiB
constexpr double mergeWindowMs = 500.0;
constexpr float levelMatchFloorDb = -90.0f;

bool trimsAreValid (const zunor::RenderSettings& settings)
{
    return std::all_of (settings.layers.begin(), settings.layers.end(), [] (const zunor::LayerSettings& layer)
    {
        return std::isfinite (layer.trimStart) && std::isfinite (layer.trimEnd)
            && 0.0f <= layer.trimStart && layer.trimStart <= layer.trimEnd && layer.trimEnd <= 1.0f;
    });
}

// Layer times that the edit left alone keep their share of the sound when its
// length changes; an end of 0 (until the end) stays 0.
void followDuration (zunor::RenderSettings& edited, const zunor::RenderSettings& current)
{
    const auto changed = edited.duration != current.duration || std::isnan (edited.duration);

    if (! changed || ! (current.duration > 0.0))
        return;

    const auto ratio = edited.duration / current.duration;

    // A length that is not a number leaves the times to the sanitiser.
    if (! std::isfinite (ratio))
        return;

    const auto scale = [ratio] (float seconds) { return static_cast<float> (seconds * ratio); };

    for (std::size_t i = 0; i < edited.layers.size(); ++i)
    {
        auto& layer = edited.layers[i];
        const auto& was = current.layers[i];

        if (layer.startSeconds == was.startSeconds)
            layer.startSeconds = scale (was.startSeconds);

        if (layer.exitFadeSeconds == was.exitFadeSeconds)
            layer.exitFadeSeconds = scale (was.exitFadeSeconds);

        if (was.endSeconds > 0.0f && layer.endSeconds == was.endSeconds)
            layer.endSeconds = scale (was.endSeconds);
    }
}

void keepNewest (std::vector<zunor::RenderedTake>& list, std::size_t count)
{
    if (list.size() > count)
        list.erase (list.begin(), list.end() - static_cast<std::ptrdiff_t> (count));
}
} // namespace

//==============================================================================
ZunorAudioProcessor::Recipe ZunorAudioProcessor::captureRecipe (std::uint64_t* automationCount) const
{
    Recipe recipe;
    recipe.mainSource = mainSource;
    recipe.layerSources = layerSources;
    buildCurrentSettings (recipe.settings, automationCount);
    recipe.legacySourceBudget = legacySourceBudget;
    recipe.timing = timing;

    if (! timing.tempoFollowHost && automationBridge != nullptr)
        recipe.timing.tempoBpm = automationTempoBpm();

    recipe.presetName = presetName;
    recipe.presetKey = presetKey;
    recipe.libraryCategory = libraryCategory;
    recipe.libraryTags = libraryTags;
    return recipe;
}

zunor::RenderSettings ZunorAudioProcessor::getRenderSettings() const
{
    const std::lock_guard lock (stateMutex);
    zunor::RenderSettings settings;
    buildCurrentSettings (settings, nullptr);
    return settings;
}

void ZunorAudioProcessor::setRenderSettings (zunor::RenderSettings settings)
{
    const auto valid = trimsAreValid (settings);
    const std::lock_guard lock (stateMutex);

    if (! valid)
    {
        statusText = "The source trim range is invalid. Current sound kept.";
        return;
    }

    applyEditedSettings (std::move (settings));
}

void ZunorAudioProcessor::refreshPlaybackSettings()
{
    const std::lock_guard lock (stateMutex);
    zunor::RenderSettings settings;
    buildCurrentSettings (settings, nullptr);
    publishPlaybackSettings (settings);
}

void ZunorAudioProcessor::applyEditedSettings (zunor::RenderSettings edited)
{
    zunor::RenderSettings current;
    buildCurrentSettings (current, nullptr);
    followDuration (edited, current);

    zunorSettings = zunor::sanitiseRenderSettings (edited);
    publishPlaybackSettings (zunorSettings);
    automationBridge->captureSettings (zunorSettings, zunor::zunorWorkspace, nullptr, gestureOpen);
    automationChangeCount.fetch_add (1);
    selectedComparisonSlot.store (-1);
    syncTempoParameter();
    recordUndoStep ("Adjust sound", true);
}

//==============================================================================
void ZunorAudioProcessor::recordUndoStep (const juce::String& label, bool mayMerge)
{
    if (historySuspended)
        return;

    auto captured = captureRecipe();

    if (undoBaseline.has_value() && zunor::recipesMatch (undoBaseline->recipe, captured))
        return;

    authoredChangeCount.fetch_add (1);
    const auto now = editClock();
    const auto effectiveLabel = gestureOpen ? gestureLabel : label;

    const auto merge = gestureOpen ? gestureRecorded
                                   : mayMerge && effectiveLabel == lastStepLabel && now - lastStepTime < mergeWindowMs
                                         && ! undoList.empty();

    if (undoBaseline.has_value() && ! merge)
        undoList.push_back (RenderedTake { std::move (undoBaseline->recipe), std::move (undoBaseline->render), effectiveLabel });

    redoList.clear();

    undoBaseline = RenderedTake { std::move (captured), nullptr, effectiveLabel };

    if (currentRecipe.has_value() && zunor::recipesMatch (*currentRecipe, undoBaseline->recipe))
        undoBaseline->render = currentRender;

    if (gestureOpen)
        gestureRecorded = true;

    lastStepLabel = effectiveLabel;
    lastStepTime = now;
    trimHistory();
}

void ZunorAudioProcessor::trimHistory()
{
    keepNewest (undoList, historyEntryLimit);
    keepNewest (redoList, historyEntryLimit);

    // The history keeps recipes only; renders live with the sound that plays.
    for (auto* list : { &undoList, &redoList })
        for (auto& entry : *list)
            entry.render.reset();

    while ((! undoList.empty() || ! redoList.empty()) && countRetainedTakeMediaBytes() > historyMediaBudget)
    {
        auto& list = ! undoList.empty() ? undoList : redoList;
        list.erase (list.begin());
    }
}

std::int64_t ZunorAudioProcessor::countRetainedTakeMediaBytes() const
{
    std::unordered_set<const zunor::SourceAudio*> seen;

    const auto forEachSlot = [] (const Recipe& recipe, const auto& visit)
    {
        visit (recipe.mainSource);

        for (const auto& slot : recipe.layerSources)
            if (slot.has_value())
                visit (*slot);
    };

    // Sources that stay alive without the history cost it nothing.
    const auto markHeld = [&seen] (const zunor::SourceSlot& slot)
    {
        if (slot.audio != nullptr)
            seen.insert (slot.audio.get());
    };

    markHeld (mainSource);
    markHeld (initialDesignedSource);

    for (const auto& slot : layerSources)
        if (slot.has_value())
            markHeld (*slot);

    for (const auto& comparison : comparisonTakes)
        if (comparison.has_value())
            forEachSlot (comparison->take.recipe, markHeld);

    std::int64_t bytes = 0;

    const auto count = [&seen, &bytes] (const zunor::SourceSlot& slot)
    {
        if (slot.audio != nullptr && seen.insert (slot.audio.get()).second)
            bytes += slot.mediaBytes();
    };

    for (const auto* list : { &undoList, &redoList })
        for (const auto& entry : *list)
            forEachSlot (entry.recipe, count);

    return bytes;
}

//==============================================================================
void ZunorAudioProcessor::beginEditGesture (const juce::String& label)
{
    const std::lock_guard lock (stateMutex);

    if (gestureDepth++ < 1)
    {
        // Changes made before the gesture become a step of their own.
        recordUndoStep ("Adjust controls", true);
        gestureOpen = true;
        gestureRecorded = false;
        gestureLabel = label.isEmpty() ? juce::String ("Edit sound") : label;
    }
}

void ZunorAudioProcessor::endEditGesture()
{
    const std::lock_guard lock (stateMutex);

    if (gestureDepth >= 2)
    {
        --gestureDepth;
        return;
    }

    gestureDepth = 0;
    automationBridge->endAllGestures();
    recordUndoStep ("Adjust controls", true);
    closeEditGesture();
}

void ZunorAudioProcessor::closeEditGesture()
{
    gestureDepth = 0;
    gestureOpen = false;
    gestureRecorded = false;
    gestureLabel.clear();

    // The next step never merges with the gesture's.
    lastStepTime = 0.0;
}

bool ZunorAudioProcessor::isEditBatchOpen() const
{
    const std::lock_guard lock (stateMutex);
    return gestureOpen || gestureDepth > 0 || shepardBatchDepth > 0;
}

bool ZunorAudioProcessor::applyAgentEditBatch (std::uint64_t expectedRevision, zunor::RenderSettings settings,
                                               std::optional<zunor::ShepardScene> scene)
{
    const auto withScene = scene.has_value();

    {
        const std::lock_guard lock (stateMutex);

        if (expectedRevision != getStateRevision() || gestureOpen || gestureDepth > 0 || shepardBatchDepth > 0)
            return false;

        if (withScene)
        {
            shepardBatchDepth = 1;
            shepardBatchRecorded = false;
            installShepardScene (std::move (*scene), true, nullptr, true, nullptr);
            shepardBatchDepth = 0;
            shepardBatchRecorded = false;
            automationBridge->endAllGestures();
        }
        else
        {
            recordUndoStep ("Adjust controls", true);
            gestureDepth = 1;
            gestureOpen = true;
            gestureRecorded = false;
            gestureLabel = "Agent edit batch";
            applyEditedSettings (std::move (settings));
            automationBridge->endAllGestures();
            closeEditGesture();
        }
    }

    if (! withScene)
        requestRender (true);

    return true;
}

//==============================================================================
bool ZunorAudioProcessor::canUndo() const
{
    const std::lock_guard lock (stateMutex);
    return ! undoList.empty();
}

bool ZunorAudioProcessor::canRedo() const
{
    const std::lock_guard lock (stateMutex);
    return ! redoList.empty();
}

juce::String ZunorAudioProcessor::getUndoLabel() const
{
    const std::lock_guard lock (stateMutex);
    return undoList.empty() ? juce::String() : undoList.back().label;
}

juce::String ZunorAudioProcessor::getRedoLabel() const
{
    const std::lock_guard lock (stateMutex);
    return redoList.empty() ? juce::String() : redoList.back().label;
}

juce::Result ZunorAudioProcessor::undo()
{
    auto result = juce::Result::ok();

    {
        const std::lock_guard lock (stateMutex);
        result = stepHistory (false);
    }

    if (result.wasOk())
        requestRender (true);

    return result;
}

juce::Result ZunorAudioProcessor::redo()
{
    auto result = juce::Result::ok();

    {
        const std::lock_guard lock (stateMutex);
        result = stepHistory (true);
    }

    if (result.wasOk())
        requestRender (true);

    return result;
}

juce::Result ZunorAudioProcessor::stepHistory (bool redo)
{
    // An unrecorded change becomes undoable first.
    recordUndoStep ("Adjust controls", true);

    auto& from = redo ? redoList : undoList;
    auto& to = redo ? undoList : redoList;

    if (from.empty())
        return juce::Result::fail (redo ? "Nothing to redo." : "Nothing to undo.");

    auto entry = std::move (from.back());
    from.pop_back();

    to.push_back (RenderedTake { captureRecipe(), undoBaseline.has_value() ? undoBaseline->render : nullptr, entry.label });

    historySuspended = true;
    applyRecipe (entry.recipe);
    historySuspended = false;

    undoBaseline = std::move (entry);
    closeEditGesture();
    selectedComparisonSlot.store (-1);
    trimHistory();
    return juce::Result::ok();
}

void ZunorAudioProcessor::storeAuthoredSound (const Recipe& recipe)
{
    mainSource = recipe.mainSource;
    layerSources = recipe.layerSources;
    zunorSettings = recipe.settings;
    legacySourceBudget = recipe.legacySourceBudget;
    timing = recipe.timing;
    presetName = recipe.presetName;
    presetKey = recipe.presetKey;
    libraryCategory = recipe.libraryCategory;
    libraryTags = recipe.libraryTags;
}

void ZunorAudioProcessor::applyRecipe (const Recipe& recipe)
{
    authoredChangeCount.fetch_add (1);
    storeAuthoredSound (recipe);

    automationBridge->captureSettings (zunorSettings, zunor::zunorWorkspace, nullptr, gestureOpen);
    syncTempoParameter();

    zunor::RenderSettings current;
    buildCurrentSettings (current, nullptr);
    publishPlaybackSettings (current);
}

//==============================================================================
void ZunorAudioProcessor::syncTempoParameter()
{
    const auto hostBpm = handOff.hostTempoBpm.load();

    if (timing.tempoFollowHost && hostBpm > 0.0)
    {
        zunorSettings.renderTempoBpm = static_cast<float> (hostBpm);

        if (timing.tempoEnabled || zunorSettings.usesTempoSync())
        {
            timing.tempoBpm = hostBpm;
            timing.tempoBeatsPerBar = handOff.hostBeatsPerBar.load();
            timing.tempoBeatUnit = handOff.hostBeatUnit.load();
        }
    }
    else if (timing.tempoFollowHost)
    {
        zunorSettings.renderTempoBpm = static_cast<float> (timing.tempoBpm);
    }
    else
    {
        if (automationBridge != nullptr)
            timing.tempoBpm = automationTempoBpm();

        zunorSettings.renderTempoBpm = static_cast<float> (timing.tempoBpm);
    }

    if (! timing.tempoEnabled)
        return;

    const auto length = timing.tempoBars * timing.tempoBeatsPerBar * 4.0 / timing.tempoBeatUnit * 60.0 / timing.tempoBpm;

    // A tempo of 0 or a broken signature gives no length; the duration stays.
    if (! std::isfinite (length))
        return;

    const auto oldDuration = zunorSettings.duration;
    zunorSettings.duration = std::clamp (length, 1.0, 120.0);
    zunorSettings.rescaleLayerTimes (oldDuration);
    automationBridge->captureSettings (zunorSettings, zunor::zunorWorkspace, nullptr, gestureOpen);
}

double ZunorAudioProcessor::automationTempoBpm() const
{
    if (const auto* value = parameters.getRawParameterValue ("tempo"))
        return static_cast<double> (value->load());

    return 0.0;
}

//==============================================================================
void ZunorAudioProcessor::installCurrentSound (Recipe recipe, std::shared_ptr<const zunor::RenderResult> render)
{
    publishPlaybackSettings (recipe.settings);

    if (handOff.presetAuditionRender != nullptr)
    {
        retireTake (handOff.presetAuditionRecipe.value_or (recipe), std::exchange (handOff.presetAuditionRender, nullptr),
                    "Previous preset audition", -1);
        handOff.presetAuditionRecipe.reset();
        handOff.presetAuditionFlag.store (0);
    }

    // No render in flight may replace this sound.
    cancelFlag.store (true);
    renderRequest.reset();
    ++requestedGeneration;
    stateRenderShare.settle (requestedGeneration);

    auto oldRender = std::exchange (currentRender, std::move (render));
    auto oldRecipe = std::exchange (currentRecipe, std::move (recipe));
    currentAutomationChangeCount = automationChangeCount.load();
    requestedAutomationChangeCount.store (currentAutomationChangeCount);
    renderedGeneration = requestedGeneration;
    handOff.publishedRender.store (currentRender.get());

    if (oldRender != nullptr && oldRender != currentRender && oldRecipe.has_value() && ! isRetired (oldRender.get()))
        retireTake (std::move (*oldRecipe), std::move (oldRender), "Previous take", -1);

    releaseRetiredTakes();
    rendering.store (false);
    renderProgress.store (1.0f);

    const auto length = currentRender != nullptr ? currentRender->lengthSeconds : 0.0;
    statusText = "Ready / " + juce::String (length, 1) + " s";
    handOff.soundInstalledFlag.store (1);
    adoptBaselineRender();
}

void ZunorAudioProcessor::rememberPresetAudition (Recipe recipe, std::shared_ptr<const zunor::RenderResult> render)
{
    handOff.requestedStartFraction.store (0.0f);
    handOff.cuePosition.store (0.0f);

    cancelFlag.store (true);
    renderRequest.reset();
    ++requestedGeneration;
    stateRenderShare.settle (requestedGeneration);

    // The dropped request will never be published: with no job in progress
    // to come back and end it, nothing is rendering any more.
    if (generationInProgress == 0)
        rendering.store (false);

    if (handOff.presetAuditionRender != nullptr)
        retireTake (handOff.presetAuditionRecipe.value_or (recipe), std::exchange (handOff.presetAuditionRender, nullptr),
                    "Previous preset audition", -1);

    handOff.presetAuditionRender = std::move (render);
    handOff.presetAuditionRecipe = std::move (recipe);
    selectedComparisonSlot.store (-1);

    publishPlaybackSettings (handOff.presetAuditionRecipe->settings);
    handOff.publishedRender.store (handOff.presetAuditionRender.get());
    handOff.presetAuditionFlag.store (1);

    handOff.previewCancelled.store (1);
    handOff.previewPending.store (0);
}

void ZunorAudioProcessor::adoptBaselineRender()
{
    if (! undoBaseline.has_value() || ! currentRecipe.has_value()
        || ! zunor::recipesMatch (undoBaseline->recipe, *currentRecipe))
        return;

    undoBaseline->render = currentRender;
    auto& recipe = undoBaseline->recipe;
    recipe.presetName = currentRecipe->presetName;
    recipe.presetKey = currentRecipe->presetKey;
    recipe.libraryCategory = currentRecipe->libraryCategory;
    recipe.libraryTags = currentRecipe->libraryTags;
}

//==============================================================================
juce::String ZunorAudioProcessor::getComparisonTakeLabel (int slot) const
{
    const std::lock_guard lock (stateMutex);

    if (slot < 0 || slot > 1 || ! comparisonTakes[static_cast<std::size_t> (slot)].has_value())
        return "Empty take";

    return comparisonTakes[static_cast<std::size_t> (slot)]->take.label;
}

void ZunorAudioProcessor::updateLevelMatchGains()
{
    std::array<const zunor::RenderResult*, 2> renders {};
    std::array<float, 2> gains { 1.0f, 1.0f };

    for (std::size_t i = 0; i < renders.size(); ++i)
        if (comparisonTakes[i].has_value())
            renders[i] = comparisonTakes[i]->take.render.get();

    const auto audible = [] (const zunor::RenderResult* render) { return render != nullptr && render->rmsDb > levelMatchFloorDb; };

    if (audible (renders[0]) && audible (renders[1]))
    {
        const auto target = std::min (renders[0]->rmsDb, renders[1]->rmsDb);

        for (std::size_t i = 0; i < renders.size(); ++i)
        {
            const auto difference = std::min (target - renders[i]->rmsDb, 0.0f);
            gains[i] = difference <= -100.0f ? 0.0f : std::pow (10.0f, difference / 20.0f);
        }
    }

    // Each gain lands before the render it belongs to.
    handOff.comparisonMatchGains[0].store (gains[0]);
    handOff.comparisonRenders[0].store (renders[0]);
    handOff.comparisonMatchGains[1].store (gains[1]);
    handOff.comparisonRenders[1].store (renders[1]);
}
