/*
 * Holds the authored sound, its undo history and the hand-over of finished renders to playback. An
 * edit is stored in `authoredSound`, published for playback, captured by the automation bridge and
 * then recorded as a step against `undoBaseline`, the last recorded state of the sound. Undo and
 * redo move recipes between two lists and apply them, while renders are installed separately and
 * joined to the baseline when their recipes match. The public edit and history calls take
 * `stateMutex` themselves, the helpers below them rely on it being held, and renders are requested
 * after it is released.
 */
#include "processor/ZunorAudioProcessor.h"

#include "settings/AutomationCatalog.h"
#include "state/RenderSettingsSanitiser.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace
{
// Applies to the undo and the redo list separately.
constexpr std::size_t historyEntryLimit = 24;
constexpr std::int64_t historyMediaBudget = 268435456; // 256 MiB
constexpr double mergeWindowMs = 500.0;
// A render at or below this level counts as silent and is not level matched.
constexpr float levelMatchFloorDb = -90.0f;

// A trim that is not a number or infinite fails the finite test. Equal start and end pass, as do
// the full limits 0 and 1.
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

    // The old length is the divisor below, so a length of zero, a negative one or one that is not
    // a number leaves the times alone.
    if (! changed || ! (current.duration > 0.0))
        return;

    // From 10 s to 20 s the ratio is 2: a start left at 3 s moves to 6 s, while a start the same
    // edit moved from 3 s to 5 s stays at 5 s.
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

// New entries are pushed at the back, so the surplus is erased from the front. With 26 entries and
// a count of 24 the two oldest go.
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
    recipe.mainSource = authoredSound.mainSource;
    recipe.layerSources = authoredSound.layerSources;
    // The settings come from the same builder that getRenderSettings uses, not straight from
    // `authoredSound.zunorSettings`, so a captured recipe agrees with what callers are shown.
    buildCurrentSettings (recipe.settings, automationCount);
    recipe.legacySourceBudget = authoredSound.legacySourceBudget;
    recipe.timing = authoredSound.timing;

    // When the tempo does not follow the host, the "tempo" parameter overrides the stored value in
    // the copy only; `authoredSound` is not touched by this const method.
    if (! authoredSound.timing.tempoFollowHost && hostState.automationBridge != nullptr)
        recipe.timing.tempoBpm = automationTempoBpm();

    recipe.presetName = authoredSound.presetName;
    recipe.presetKey = authoredSound.presetKey;
    recipe.libraryCategory = authoredSound.libraryCategory;
    recipe.libraryTags = authoredSound.libraryTags;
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

    // Refused as a whole before anything is stored: the status text is the only thing that
    // changes.
    if (! valid)
    {
        renderWorker.statusText = "The source trim range is invalid. Current sound kept.";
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

// Expects the state mutex to be held. The previous settings are built first because followDuration
// needs the old length and layer times to tell what the edit left alone.
void ZunorAudioProcessor::applyEditedSettings (zunor::RenderSettings edited)
{
    zunor::RenderSettings current;
    buildCurrentSettings (current, nullptr);
    followDuration (edited, current);

    authoredSound.zunorSettings = zunor::sanitiseRenderSettings (edited);
    publishPlaybackSettings (authoredSound.zunorSettings);
    hostState.automationBridge->captureSettings (authoredSound.zunorSettings, zunor::zunorWorkspace, nullptr,
                                                 authoring.gestureOpen);
    hostState.automationChangeCount.fetch_add (1);
    // Slots are 0 and 1, so -1 selects none: after an edit the sound is no longer a stored
    // comparison take.
    authoring.selectedComparisonSlot.store (-1);
    // Has to run before the step is recorded: it can change tempo, duration and layer times, and
    // these then belong to the same undo step as the edit.
    syncTempoParameter();
    recordUndoStep ("Adjust sound", true);
}

//==============================================================================
void ZunorAudioProcessor::recordUndoStep (const juce::String& label, bool mayMerge)
{
    // stepHistory raises this flag while it applies an entry, so that moving through the history
    // does not add to it.
    if (authoring.historySuspended)
        return;

    auto captured = captureRecipe();

    // Calling this with nothing changed is harmless: no step is made and the redo list survives.
    // The callers use that to flush possible changes without checking first.
    if (authoring.undoBaseline.has_value() && zunor::recipesMatch (authoring.undoBaseline->recipe, captured))
        return;

    authoredSound.authoredChangeCount.fetch_add (1);
    const auto now = authoring.editClock();
    const auto effectiveLabel = authoring.gestureOpen ? authoring.gestureLabel : label;

    // In a gesture the first change makes the step and later ones join it. Outside, a change joins
    // when its label equals the last one and less than 500 ms passed since the last recorded
    // change, not since the step began: changes at 1000, 1300 and 1700 ms make one step, as the
    // gaps are 300 and 400 ms.
    const auto merge = authoring.gestureOpen ? authoring.gestureRecorded
                                             : mayMerge && effectiveLabel == authoring.lastStepLabel
                                                   && now - authoring.lastStepTime < mergeWindowMs
                                                   && ! authoring.undoList.empty();

    // What goes on the list is the sound before the change, under the label of the change that
    // left it. A merged change pushes nothing, so the entry already there still holds the sound
    // from before the first change of the step. The first call of all only sets the baseline.
    if (authoring.undoBaseline.has_value() && ! merge)
        authoring.undoList.push_back (RenderedTake { std::move (authoring.undoBaseline->recipe),
                                                     std::move (authoring.undoBaseline->render), effectiveLabel });

    authoring.redoList.clear();

    authoring.undoBaseline = RenderedTake { std::move (captured), nullptr, effectiveLabel };

    // The new baseline starts without a render and gets the current one only if that was made from
    // an equal recipe; otherwise adoptBaselineRender can supply it later.
    if (renderWorker.currentRecipe.has_value()
        && zunor::recipesMatch (*renderWorker.currentRecipe, authoring.undoBaseline->recipe))
        authoring.undoBaseline->render = renderWorker.currentRender;

    if (authoring.gestureOpen)
        authoring.gestureRecorded = true;

    authoring.lastStepLabel = effectiveLabel;
    authoring.lastStepTime = now;
    trimHistory();
}

void ZunorAudioProcessor::trimHistory()
{
    keepNewest (authoring.undoList, historyEntryLimit);
    keepNewest (authoring.redoList, historyEntryLimit);

    // The history keeps recipes only; renders live with the sound that plays.
    for (auto* list : { &authoring.undoList, &authoring.redoList })
        for (auto& entry : *list)
            entry.render.reset();

    // Undo entries go first, oldest first, then redo entries, beginning with the one furthest from
    // the current sound. The bytes are counted anew each round because sources are shared:
    // dropping one entry may free nothing while another still uses the same source.
    while ((! authoring.undoList.empty() || ! authoring.redoList.empty())
           && countRetainedTakeMediaBytes() > historyMediaBudget)
    {
        auto& list = ! authoring.undoList.empty() ? authoring.undoList : authoring.redoList;
        list.erase (list.begin());
    }
}

// Counts each source object once, however many entries point to it: a 100 MiB source used by three
// undo entries adds 100 MiB, and nothing at all if the current sound or a comparison take holds it
// too. The held sources must therefore be marked before the counting starts.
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

    markHeld (authoredSound.mainSource);
    markHeld (authoredSound.initialDesignedSource);

    for (const auto& slot : authoredSound.layerSources)
        if (slot.has_value())
            markHeld (*slot);

    for (const auto& comparison : authoring.comparisonTakes)
        if (comparison.has_value())
            forEachSlot (comparison->take.recipe, markHeld);

    std::int64_t bytes = 0;

    const auto count = [&seen, &bytes] (const zunor::SourceSlot& slot)
    {
        // `second` is true only for a source not seen before, which skips both held and already
        // counted ones.
        if (slot.audio != nullptr && seen.insert (slot.audio.get()).second)
            bytes += slot.mediaBytes();
    };

    for (const auto* list : { &authoring.undoList, &authoring.redoList })
        for (const auto& entry : *list)
            forEachSlot (entry.recipe, count);

    return bytes;
}

//==============================================================================
void ZunorAudioProcessor::beginEditGesture (const juce::String& label)
{
    const std::lock_guard lock (stateMutex);

    // Only the outermost call opens the gesture. Nested calls just raise the depth, and their
    // labels are ignored.
    if (authoring.gestureDepth++ < 1)
    {
        // Changes made before the gesture become a step of their own.
        recordUndoStep ("Adjust controls", true);
        // Set after the flush above, which would otherwise be recorded under the gesture's label
        // and as part of it.
        authoring.gestureOpen = true;
        authoring.gestureRecorded = false;
        authoring.gestureLabel = label.isEmpty() ? juce::String ("Edit sound") : label;
    }
}

void ZunorAudioProcessor::endEditGesture()
{
    const std::lock_guard lock (stateMutex);

    // An inner end only lowers the depth. The outermost one, and also an end without a beginning,
    // goes on to the closing below.
    if (authoring.gestureDepth >= 2)
    {
        --authoring.gestureDepth;
        return;
    }

    authoring.gestureDepth = 0;
    hostState.automationBridge->endAllGestures();
    // Recorded while the gesture is still open, so a last change joins the gesture's step and
    // takes its label. "Adjust controls" counts only when no gesture was open.
    recordUndoStep ("Adjust controls", true);
    closeEditGesture();
}

void ZunorAudioProcessor::closeEditGesture()
{
    authoring.gestureDepth = 0;
    authoring.gestureOpen = false;
    authoring.gestureRecorded = false;
    authoring.gestureLabel.clear();

    // The next step never merges with the gesture's.
    authoring.lastStepTime = 0.0;
}

bool ZunorAudioProcessor::isEditBatchOpen() const
{
    const std::lock_guard lock (stateMutex);
    return authoring.gestureOpen || authoring.gestureDepth > 0 || vedazarState.shepardBatchDepth > 0;
}

// Applies either the scene or the settings: with a scene, `settings` is not used. Returns false
// with nothing changed when the state has moved on from `expectedRevision` or an edit batch is
// open.
bool ZunorAudioProcessor::applyAgentEditBatch (std::uint64_t expectedRevision, zunor::RenderSettings settings,
                                               std::optional<zunor::ShepardScene> scene)
{
    const auto withScene = scene.has_value();

    {
        const std::lock_guard lock (stateMutex);

        // Tested under the same lock that the edit runs in, so no other locked edit can slip in
        // between the test and the change.
        if (expectedRevision != getStateRevision() || authoring.gestureOpen || authoring.gestureDepth > 0
            || vedazarState.shepardBatchDepth > 0)
            return false;

        if (withScene)
        {
            // The open batch depth covers just the install and is taken back before the lock is
            // released, so isEditBatchOpen never reports it to another thread.
            vedazarState.shepardBatchDepth = 1;
            vedazarState.shepardBatchRecorded = false;
            installShepardScene (std::move (*scene), true, nullptr, true, nullptr);
            vedazarState.shepardBatchDepth = 0;
            vedazarState.shepardBatchRecorded = false;
            hostState.automationBridge->endAllGestures();
        }
        else
        {
            // Earlier changes are recorded first as a step of their own. The gesture is then
            // opened by hand, since beginEditGesture would take the mutex this block already
            // holds.
            recordUndoStep ("Adjust controls", true);
            authoring.gestureDepth = 1;
            authoring.gestureOpen = true;
            authoring.gestureRecorded = false;
            authoring.gestureLabel = "Agent edit batch";
            applyEditedSettings (std::move (settings));
            hostState.automationBridge->endAllGestures();
            closeEditGesture();
        }
    }

    // Outside the block above, so the mutex is free when the render is requested.
    if (! withScene)
        requestRender (true);

    return true;
}

//==============================================================================
bool ZunorAudioProcessor::canUndo() const
{
    const std::lock_guard lock (stateMutex);
    return ! authoring.undoList.empty();
}

bool ZunorAudioProcessor::canRedo() const
{
    const std::lock_guard lock (stateMutex);
    return ! authoring.redoList.empty();
}

juce::String ZunorAudioProcessor::getUndoLabel() const
{
    const std::lock_guard lock (stateMutex);
    return authoring.undoList.empty() ? juce::String() : authoring.undoList.back().label;
}

juce::String ZunorAudioProcessor::getRedoLabel() const
{
    const std::lock_guard lock (stateMutex);
    return authoring.redoList.empty() ? juce::String() : authoring.redoList.back().label;
}

juce::Result ZunorAudioProcessor::undo()
{
    auto result = juce::Result::ok();

    {
        const std::lock_guard lock (stateMutex);
        result = stepHistory (false);
    }

    // A failed step leaves the sound to play as it is and asks for no render.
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

// Expects the state mutex to be held. Flushing an unrecorded change clears the redo list, so a
// redo right after such a change ends with "Nothing to redo.", while an undo takes back that very
// change.
juce::Result ZunorAudioProcessor::stepHistory (bool redo)
{
    // An unrecorded change becomes undoable first.
    recordUndoStep ("Adjust controls", true);

    auto& from = redo ? authoring.redoList : authoring.undoList;
    auto& to = redo ? authoring.undoList : authoring.redoList;

    if (from.empty())
        return juce::Result::fail (redo ? "Nothing to redo." : "Nothing to undo.");

    auto entry = std::move (from.back());
    from.pop_back();

    // The current sound must be captured before the entry is applied over it. It takes the entry's
    // label along, so the change just undone is offered for redo under the same name.
    to.push_back (RenderedTake {
        captureRecipe(), authoring.undoBaseline.has_value() ? authoring.undoBaseline->render : nullptr, entry.label });

    authoring.historySuspended = true;
    applyRecipe (entry.recipe);
    authoring.historySuspended = false;

    // With the applied entry as baseline, the next recordUndoStep compares against the sound now
    // in place. The entry is moved only here because applyRecipe still reads it above.
    authoring.undoBaseline = std::move (entry);
    closeEditGesture();
    authoring.selectedComparisonSlot.store (-1);
    trimHistory();
    return juce::Result::ok();
}

// Copies the recipe's fields and nothing more; applyRecipe adds the change count, the bridge and
// the publishing.
void ZunorAudioProcessor::storeAuthoredSound (const Recipe& recipe)
{
    authoredSound.mainSource = recipe.mainSource;
    authoredSound.layerSources = recipe.layerSources;
    authoredSound.zunorSettings = recipe.settings;
    authoredSound.legacySourceBudget = recipe.legacySourceBudget;
    authoredSound.timing = recipe.timing;
    authoredSound.presetName = recipe.presetName;
    authoredSound.presetKey = recipe.presetKey;
    authoredSound.libraryCategory = recipe.libraryCategory;
    authoredSound.libraryTags = recipe.libraryTags;
}

void ZunorAudioProcessor::applyRecipe (const Recipe& recipe)
{
    authoredSound.authoredChangeCount.fetch_add (1);
    storeAuthoredSound (recipe);

    hostState.automationBridge->captureSettings (authoredSound.zunorSettings, zunor::zunorWorkspace, nullptr,
                                                 authoring.gestureOpen);
    syncTempoParameter();

    // Built again instead of taken from the recipe, because syncTempoParameter may just have
    // changed the tempo, the duration and the layer times.
    zunor::RenderSettings current;
    buildCurrentSettings (current, nullptr);
    publishPlaybackSettings (current);
}

//==============================================================================
void ZunorAudioProcessor::syncTempoParameter()
{
    const auto hostBpm = handOff.hostTempoBpm.load();

    if (authoredSound.timing.tempoFollowHost && hostBpm > 0.0)
    {
        authoredSound.zunorSettings.renderTempoBpm = static_cast<float> (hostBpm);

        // A sound that uses no tempo keeps its stored tempo and signature; only its render tempo
        // follows the host.
        if (authoredSound.timing.tempoEnabled || authoredSound.zunorSettings.usesTempoSync())
        {
            authoredSound.timing.tempoBpm = hostBpm;
            authoredSound.timing.tempoBeatsPerBar = handOff.hostBeatsPerBar.load();
            authoredSound.timing.tempoBeatUnit = handOff.hostBeatUnit.load();
        }
    }
    else if (authoredSound.timing.tempoFollowHost)
    {
        authoredSound.zunorSettings.renderTempoBpm = static_cast<float> (authoredSound.timing.tempoBpm);
    }
    else
    {
        if (hostState.automationBridge != nullptr)
            authoredSound.timing.tempoBpm = automationTempoBpm();

        authoredSound.zunorSettings.renderTempoBpm = static_cast<float> (authoredSound.timing.tempoBpm);
    }

    if (! authoredSound.timing.tempoEnabled)
        return;

    // Beats times 4 over the beat unit gives quarter notes, and 60 over the tempo gives seconds
    // for each. Four bars of 4/4 at 120 BPM are 16 quarters of 0.5 s, so 8 s; two bars of 6/8 are
    // 6 quarters, so 3 s.
    const auto length = authoredSound.timing.tempoBars * authoredSound.timing.tempoBeatsPerBar * 4.0
                        / authoredSound.timing.tempoBeatUnit * 60.0 / authoredSound.timing.tempoBpm;

    // A tempo of 0 or a broken signature gives no length; the duration stays.
    if (! std::isfinite (length))
        return;

    // Kept because rescaleLayerTimes needs the length the layer times were set for. The new length
    // is held within 1 to 120 s: one bar of 4/4 at 300 BPM would be 0.8 s and becomes 1 s.
    const auto oldDuration = authoredSound.zunorSettings.duration;
    authoredSound.zunorSettings.duration = std::clamp (length, 1.0, 120.0);
    authoredSound.zunorSettings.rescaleLayerTimes (oldDuration);
    // The callers captured the settings before this method ran, so the changed duration and layer
    // times have to be captured again.
    hostState.automationBridge->captureSettings (authoredSound.zunorSettings, zunor::zunorWorkspace, nullptr,
                                                 authoring.gestureOpen);
}

double ZunorAudioProcessor::automationTempoBpm() const
{
    if (const auto* value = parameters.getRawParameterValue ("tempo"))
        return static_cast<double> (value->load());

    // Without the parameter the tempo is 0, which syncTempoParameter turns into no usable length
    // and so an unchanged duration.
    return 0.0;
}

//==============================================================================
void ZunorAudioProcessor::installCurrentSound (Recipe recipe, std::shared_ptr<const zunor::RenderResult> render)
{
    publishPlaybackSettings (recipe.settings);

    if (handOff.presetAuditionRender != nullptr)
    {
        retireTake (handOff.presetAuditionRecipe.value_or (recipe),
                    std::exchange (handOff.presetAuditionRender, nullptr), "Previous preset audition", -1);
        handOff.presetAuditionRecipe.reset();
        handOff.presetAuditionFlag.store (0);
    }

    // No render in flight may replace this sound.
    renderWorker.cancelFlag.store (true);
    renderWorker.renderRequest.reset();
    ++renderWorker.requestedGeneration;
    renderWorker.stateRenderShare.settle (renderWorker.requestedGeneration);

    auto oldRender = std::exchange (renderWorker.currentRender, std::move (render));
    auto oldRecipe = std::exchange (renderWorker.currentRecipe, std::move (recipe));
    renderWorker.currentAutomationChangeCount = hostState.automationChangeCount.load();
    renderWorker.requestedAutomationChangeCount.store (renderWorker.currentAutomationChangeCount);
    // Together with the raised request number this marks the installed sound as up to date, with
    // no request outstanding.
    renderWorker.renderedGeneration = renderWorker.requestedGeneration;
    // A bare pointer is published, so its owner `currentRender` is set first, and the replaced
    // render goes to retireTake instead of being destroyed here.
    handOff.publishedRender.store (renderWorker.currentRender.get());

    // Installing the same render again must not retire it, nor may one that is already retired be
    // entered twice.
    if (oldRender != nullptr && oldRender != renderWorker.currentRender && oldRecipe.has_value()
        && ! isRetired (oldRender.get()))
        retireTake (std::move (*oldRecipe), std::move (oldRender), "Previous take", -1);

    releaseRetiredTakes();
    renderWorker.rendering.store (false);
    renderWorker.renderProgress.store (1.0f);

    const auto length = renderWorker.currentRender != nullptr ? renderWorker.currentRender->lengthSeconds : 0.0;
    // A render of 8 s reads "Ready / 8.0 s"; a null render gives 0.0.
    renderWorker.statusText = "Ready / " + juce::String (length, 1) + " s";
    handOff.soundInstalledFlag.store (1);
    adoptBaselineRender();
}

// Puts a preset's render in front for playback without touching `currentRender` or
// `currentRecipe`, so the current sound stays in place behind it until installCurrentSound ends
// the audition.
void ZunorAudioProcessor::rememberPresetAudition (Recipe recipe, std::shared_ptr<const zunor::RenderResult> render)
{
    handOff.requestedStartFraction.store (0.0f);
    handOff.cuePosition.store (0.0f);

    renderWorker.cancelFlag.store (true);
    renderWorker.renderRequest.reset();
    ++renderWorker.requestedGeneration;
    renderWorker.stateRenderShare.settle (renderWorker.requestedGeneration);

    // The dropped request will never be published: with no job in progress
    // to come back and end it, nothing is rendering any more.
    if (renderWorker.generationInProgress == 0)
        renderWorker.rendering.store (false);

    // `value_or` still reads `recipe`, so the earlier audition has to be retired before the new
    // recipe is moved in.
    if (handOff.presetAuditionRender != nullptr)
        retireTake (handOff.presetAuditionRecipe.value_or (recipe),
                    std::exchange (handOff.presetAuditionRender, nullptr), "Previous preset audition", -1);

    handOff.presetAuditionRender = std::move (render);
    handOff.presetAuditionRecipe = std::move (recipe);
    authoring.selectedComparisonSlot.store (-1);

    // Read from the stored recipe, since the parameter has been moved from.
    publishPlaybackSettings (handOff.presetAuditionRecipe->settings);
    handOff.publishedRender.store (handOff.presetAuditionRender.get());
    handOff.presetAuditionFlag.store (1);

    handOff.previewCancelled.store (1);
    handOff.previewPending.store (0);
}

void ZunorAudioProcessor::adoptBaselineRender()
{
    // Takes effect only where the baseline and the current recipe match, so a render never gets
    // attached to a sound it was not made from. The preset texts come along from the current
    // recipe.
    if (! authoring.undoBaseline.has_value() || ! renderWorker.currentRecipe.has_value()
        || ! zunor::recipesMatch (authoring.undoBaseline->recipe, *renderWorker.currentRecipe))
        return;

    authoring.undoBaseline->render = renderWorker.currentRender;
    auto& recipe = authoring.undoBaseline->recipe;
    recipe.presetName = renderWorker.currentRecipe->presetName;
    recipe.presetKey = renderWorker.currentRecipe->presetKey;
    recipe.libraryCategory = renderWorker.currentRecipe->libraryCategory;
    recipe.libraryTags = renderWorker.currentRecipe->libraryTags;
}

//==============================================================================
juce::String ZunorAudioProcessor::getComparisonTakeLabel (int slot) const
{
    const std::lock_guard lock (stateMutex);

    // The range is tested before the cast, which would turn a negative slot into a huge index.
    if (slot < 0 || slot > 1 || ! authoring.comparisonTakes[static_cast<std::size_t> (slot)].has_value())
        return "Empty take";

    return authoring.comparisonTakes[static_cast<std::size_t> (slot)]->take.label;
}

// Brings the louder comparison take down to the quieter one, so no gain exceeds 1. At -12 dB and
// -18 dB the target is -18: the first gets 10^(-6/20), about 0.5, and the second stays at 1.
void ZunorAudioProcessor::updateLevelMatchGains()
{
    std::array<const zunor::RenderResult*, 2> renders {};
    std::array<float, 2> gains { 1.0f, 1.0f };

    for (std::size_t i = 0; i < renders.size(); ++i)
        if (authoring.comparisonTakes[i].has_value())
            renders[i] = authoring.comparisonTakes[i]->take.render.get();

    const auto audible = [] (const zunor::RenderResult* render) { return render != nullptr && render->rmsDb > levelMatchFloorDb; };

    // If either take is missing or silent, both gains stay at 1; matching to a silent take would
    // all but mute the other.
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
