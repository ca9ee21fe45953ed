/*
 * Stores, recalls, clears and undoes scenes kept in a table of shared anchors, one row per
 * workspace. Storing takes two steps: prepareSceneStore copies the current sound under stateMutex
 * and does the slow work without it, then commitSceneStore checks that the table is unchanged and
 * within the limits before swapping it in. Storing and clearing save the old table, install the
 * new one, publish its runtime and trim the history, in that order. The measuring, pushing and
 * trimming helpers take no lock themselves, so stateMutex has to be held around those that read
 * the processor's state.
 */
#include "processor/ZunorAudioProcessor.h"

#include "engine/CancelFlag.h"
#include "engine/render/OfflineRender.h"
#include "engine/vedazar/ShepardTexture.h"
#include "records/ShepardMediaTally.h"

#include <exception>
#include <functional>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace
{
// Applies to the undo stack and the redo stack separately.
constexpr std::size_t sceneHistoryEntryLimit = 16;
constexpr std::uint64_t sceneHistoryMemoryBudget = 268435456; // 256 MiB
constexpr std::uint64_t portableMediaLimit = 156237824;       // 149 MiB, inclusive
constexpr std::uint64_t preparedMemoryLimit = 536870912;      // 512 MiB, inclusive
constexpr int sceneNameLength = 128;

constexpr const char* chooseSceneText = "Choose scene A, B, C or D.";
constexpr const char* preparationFailedText = "Scene source preparation failed.";

// Guards every table access here, because slots are cast to std::size_t for indexing and a
// negative one would become a huge index.
bool isSceneSlot (int slot) noexcept
{
    return slot >= 0 && slot < zunor::sceneSlotCount;
}

// Row 1 holds the Shepard scenes and row 0 the Zunor scenes.
std::size_t workspaceIndex (bool workspace) noexcept
{
    return workspace ? 1u : 0u;
}

void report (std::atomic<float>* progress, float value) noexcept
{
    if (progress != nullptr)
        progress->store (value);
}

// Expects a valid slot. A name that is blank after trimming falls back to the slot's letter, so
// slot 2 becomes "Scene C".
juce::String sceneName (const juce::String& given, int slot)
{
    const auto name = given.trim().substring (0, sceneNameLength);

    if (name.isNotEmpty())
        return name;

    return "Scene " + juce::String::charToString (static_cast<juce::juce_wchar> ('A' + slot));
}

void forEachSourceSlot (const zunor::Recipe& recipe, const std::function<void (const zunor::SourceSlot&)>& visit)
{
    visit (recipe.mainSource);

    for (const auto& slot : recipe.layerSources)
        if (slot.has_value())
            visit (*slot);
}

// Widened before multiplying so that long buffers cannot overflow int. Two channels of 48000
// samples come to 2 * 48000 * 4 = 384000 bytes.
std::uint64_t bufferBytes (const juce::AudioBuffer<float>& buffer) noexcept
{
    return static_cast<std::uint64_t> (buffer.getNumChannels()) * static_cast<std::uint64_t> (buffer.getNumSamples())
         * sizeof (float);
}

std::uint64_t textureBytes (const zunor::ShepardTexture& texture) noexcept
{
    std::uint64_t bytes = 0;

    for (const auto* levels : { &texture.levels, &texture.spectralLevels })
        for (const auto& level : *levels)
            bytes += bufferBytes (level);

    return bytes;
}

// What stored scenes hold in memory, each object once however many scenes
// share it. Unlike the media tally it hashes no files: the history trim
// measures again after every entry it drops.
struct PreparedMemoryTally
{
    // Objects are told apart by address, not by content: two equal buffers in separate objects
    // count twice.
    std::unordered_set<const void*> seen;
    std::uint64_t total = 0;

    // Asking also marks the object as seen, so each object may be asked about once per visit. Null
    // is never new, which lets callers dereference as soon as the answer is true.
    bool isNew (const void* object) { return object != nullptr && seen.insert (object).second; }

    // Audio and file bytes are tracked apart, so two slots that share decoded audio but hold
    // different files still add both files.
    void addSlot (const zunor::SourceSlot& slot)
    {
        if (isNew (slot.audio.get()))
            total += bufferBytes (slot.audio->buffer);

        if (isNew (slot.fileBytes.get()))
            total += static_cast<std::uint64_t> (slot.fileBytes->getSize());
    }

    void addScene (const zunor::ShepardScene& scene)
    {
        // One index serves the sources, their media and their textures, which run in parallel.
        for (std::size_t i = 0; i < scene.sources.size(); ++i)
        {
            if (const auto* source = scene.sources[i].get(); isNew (source))
                total += bufferBytes (source->buffer);

            if (const auto* blob = scene.sourceMedia[i].get(); isNew (blob))
                total += static_cast<std::uint64_t> (blob->getSize());

            if (const auto* texture = scene.textures[i].get(); isNew (texture))
                total += textureBytes (*texture);
        }
    }

    void addRender (const zunor::RenderResult& render)
    {
        if (isNew (&render))
        {
            total += bufferBytes (render.mix);

            for (const auto& layer : render.layers)
                total += bufferBytes (layer);

            for (const auto& send : render.returns)
                total += bufferBytes (send);
        }

        // Checked apart from the render because different renders can share prepared layers:
        // prepareSceneStore hands the current render's layers on to a new one.
        const auto* prepared = render.preparedLayers.get();

        if (! isNew (prepared))
            return;

        for (const auto& layer : prepared->layerAudio)
            total += bufferBytes (layer);

        // Several materials may point at one texture, so it is the texture that is checked and not
        // the material.
        for (const auto& material : prepared->materials)
            if (material != nullptr && isNew (material->texture.get()))
                total += textureBytes (*material->texture);
    }

    void addAnchor (const zunor::SceneAnchor& anchor)
    {
        // An anchor that sits in several places adds its memory once.
        if (! isNew (&anchor))
            return;

        if (anchor.isShepard)
        {
            addScene (anchor.shepardScene);
            return;
        }

        forEachSourceSlot (anchor.recipe, [this] (const zunor::SourceSlot& slot) { addSlot (slot); });

        if (anchor.preparedRender != nullptr)
            addRender (*anchor.preparedRender);
    }
};

// A stored scene never morphs by itself.
void resetSceneMorph (zunor::RenderSettings& settings) noexcept
{
    settings.sceneMorph = zunor::SceneMorphSettings {};
}
} // namespace

//==============================================================================
ZunorAudioProcessor::SceneStoreSnapshot ZunorAudioProcessor::prepareSceneStore (bool workspace, int slot,
                                                                                const juce::String& name,
                                                                                const std::atomic<bool>* cancel,
                                                                                std::atomic<float>* progress)
{
    // The snapshot ends up cancelled, with an error, or with a state to commit. The live store is
    // not changed here, and exceptions from the work below are turned into error text.
    SceneStoreSnapshot snapshot;

    if (! isSceneSlot (slot))
    {
        snapshot.error = chooseSceneText;
        return snapshot;
    }

    report (progress, 0.0f);

    if (zunor::isFlagSet (cancel))
    {
        snapshot.cancelled = true;
        return snapshot;
    }

    try
    {
        auto anchor = std::make_shared<SceneAnchor>();
        anchor->isShepard = workspace;
        anchor->name = sceneName (name, slot);

        auto state = std::make_shared<SceneStoreState>();
        state->workspace = workspace;
        state->slot = slot;

        std::shared_ptr<const zunor::PreparedLayers> reusable;

        {
            // Table and sound are copied under one hold of the lock, so they belong to the same
            // moment. The block ends before the render, which would otherwise keep other users of
            // the lock waiting.
            const std::lock_guard lock (stateMutex);
            state->tableAtPreparation = sceneStore.sceneTable;

            if (workspace)
            {
                anchor->shepardScene = currentShepardDesign();
            }
            else
            {
                anchor->recipe = captureRecipe();

                // A render made while the scene morph ran is a morph passage,
                // not the sound the scene stores.
                const auto sharable = renderWorker.currentRender != nullptr && renderWorker.currentRecipe.has_value()
                                   && ! anchor->recipe.settings.sceneMorph.enabled
                                   && zunor::recipesMatch (*renderWorker.currentRecipe, anchor->recipe);

                // A full match shares the finished render and skips rendering below. Otherwise its
                // prepared layers are passed to the new render as material it may reuse.
                if (sharable)
                    anchor->preparedRender = renderWorker.currentRender;
                else if (renderWorker.currentRender != nullptr)
                    reusable = renderWorker.currentRender->preparedLayers;
            }
        }

        // Has to follow the check of sceneMorph.enabled above, which would otherwise see a morph
        // that is already off, and precede the render, which must not contain one.
        resetSceneMorph (anchor->recipe.settings);
        resetSceneMorph (anchor->shepardScene);

        if (! workspace && anchor->preparedRender == nullptr)
        {
            const std::function<void (float)> reportRender = [progress] (float value) { report (progress, value); };

            auto result = zunor::render (zunor::layerSourcesOf (anchor->recipe), anchor->recipe.settings, cancel,
                                         reportRender, std::move (reusable));

            // Cancellation is checked ahead of the message, so a stopped render is reported as
            // cancelled and not as a failure.
            if (result.cancelled || zunor::isFlagSet (cancel))
            {
                snapshot.cancelled = true;
                return snapshot;
            }

            // A render without prepared layers is refused even if it gives no message, since a
            // morph takes a scene's material from them. The throw lands in the handler below and
            // becomes the snapshot's error.
            if (result.message.isNotEmpty() || result.preparedLayers == nullptr)
                throw std::runtime_error ((result.message.isNotEmpty() ? result.message
                                                                       : juce::String (preparationFailedText))
                                              .toStdString());

            anchor->preparedRender = std::make_shared<const zunor::RenderResult> (std::move (result));
        }

        // Catches a cancel on the paths that render nothing, which are the Shepard workspace and a
        // shared render.
        if (zunor::isFlagSet (cancel))
        {
            snapshot.cancelled = true;
            return snapshot;
        }

        // The runtime is built from a copy of the table that already holds the new scene, so the
        // commit only has to publish it. The anchor goes into the copy before it is moved into the
        // state, as the move leaves it null.
        auto table = state->tableAtPreparation;
        table[workspaceIndex (workspace)][static_cast<std::size_t> (slot)] = anchor;
        state->anchor = std::move (anchor);
        state->runtime = buildSceneRuntime (table);

        report (progress, 1.0f);
        snapshot.state = std::move (state);
    }
    catch (const std::exception& failure)
    {
        snapshot.state.reset();
        snapshot.error = juce::String::fromUTF8 (failure.what());

        // An empty text would read as no error at all, because the commit tests the error for
        // being empty.
        if (snapshot.error.isEmpty())
            snapshot.error = preparationFailedText;
    }
    catch (...)
    {
        snapshot.state.reset();
        snapshot.error = preparationFailedText;
    }

    return snapshot;
}

juce::Result ZunorAudioProcessor::commitSceneStore (const SceneStoreSnapshot& snapshot)
{
    // All refusals come before the first change, so a failed commit leaves table, history and
    // runtime as they were.
    if (snapshot.cancelled)
        return juce::Result::fail ("Scene store cancelled. Existing scenes kept.");

    if (snapshot.error.isNotEmpty())
        return juce::Result::fail (snapshot.error);

    // A state is made only by preparation; one put together elsewhere with
    // parts missing or a slot out of range is as good as none.
    const auto* state = snapshot.state.get();

    if (state == nullptr || state->anchor == nullptr || state->runtime == nullptr || ! isSceneSlot (state->slot))
        return juce::Result::fail ("No prepared scene is ready.");

    // Held to the end, so nothing can alter the table between the comparison and the swap. Anchors
    // are compared by pointer: storing the same sound again in any slot still counts as a change.
    const std::lock_guard lock (stateMutex);

    // The runtime was built from the whole table, so a change to any slot
    // makes it stale, not only a change to the target.
    if (sceneStore.sceneTable != state->tableAtPreparation)
        return juce::Result::fail ("That scene slot changed during preparation. Store again.");

    auto table = sceneStore.sceneTable;
    table[workspaceIndex (state->workspace)][static_cast<std::size_t> (state->slot)] = state->anchor;

    // Measures the table as it would be after the store, along with the sounds now being edited. A
    // total exactly at the limit passes.
    if (measureSceneMedia (nullptr, nullptr, &table) > portableMediaLimit)
        return juce::Result::fail ("The stored scenes exceed the combined portable-media limit. "
                                   "Shorten sources or clear an unused scene.");

    if (measureScenePreparedMemory (table) > preparedMemoryLimit
        || ! measureShepardMedia (nullptr, &table, getShepardSceneRuntime().get(), nullptr, nullptr))
        return juce::Result::fail ("Prepared scenes/comparisons exceed the native memory/media budget. "
                                   "Shorten sources or clear an unused scene.");

    // The undo entry copies sceneStore.sceneTable, so it has to be pushed while the old table is
    // still in place.
    pushSceneUndo();
    sceneStore.sceneTable = std::move (table);
    publishSceneRuntime (state->runtime);
    trimSceneHistory();
    return juce::Result::ok();
}

juce::Result ZunorAudioProcessor::recallScene (bool workspace, int slot)
{
    if (! isSceneSlot (slot))
        return juce::Result::fail (chooseSceneText);

    {
        const std::lock_guard lock (stateMutex);
        // The copied pointer keeps the anchor alive until the recall is done.
        const auto anchor = sceneStore.sceneTable[workspaceIndex (workspace)][static_cast<std::size_t> (slot)];

        if (anchor == nullptr)
            return juce::Result::fail ("Store that scene before recalling it.");

        if (workspace)
        {
            const auto& scene = anchor->shepardScene;

            // The recalled scene is measured in place of the current Shepard scene, because it is
            // about to replace it.
            if (measureSceneMedia (nullptr, &scene, nullptr) > portableMediaLimit
                || ! measureShepardMedia (&scene, nullptr, nullptr, nullptr, nullptr))
                return juce::Result::fail ("Scene recall exceeds the combined media budget.");

            installShepardScene (scene, true, nullptr, false, nullptr);
            return juce::Result::ok();
        }

        // Both refusals come before authoredSound is touched, so a failed recall leaves the
        // current sound whole. A scene without a render is refused because recall never makes one.
        if (anchor->preparedRender == nullptr || measureSceneMedia (anchor.get(), nullptr, nullptr) > portableMediaLimit)
            return juce::Result::fail ("The scene could not be recalled within the media budget.");

        // The sound the scene holds, but not its exemption from the source
        // limit: that belongs to the sound a preset brought.
        const auto& stored = anchor->recipe;
        authoredSound.mainSource = stored.mainSource;
        authoredSound.layerSources = stored.layerSources;
        authoredSound.zunorSettings = stored.settings;
        authoredSound.timing = stored.timing;
        authoredSound.presetName = stored.presetName;
        authoredSound.presetKey = stored.presetKey;
        authoredSound.libraryCategory = stored.libraryCategory;
        authoredSound.libraryTags = stored.libraryTags;

        notifyAutomationOfSettings (authoredSound.zunorSettings);
        // No comparison slot stays selected, as the sound now comes from a scene.
        authoring.selectedComparisonSlot.store (-1);
        recordUndoStep ("Recall stored scene", false);

        // The stored render is the sound: nothing is rendered for it.
        installCurrentSound (captureRecipe(), anchor->preparedRender);
    }

    // Signalled after the lock is released, so the woken thread does not have to wait for this
    // one. The Shepard branch has returned by now.
    renderWorker.renderCondition.notify_one();
    return juce::Result::ok();
}

bool ZunorAudioProcessor::hasScene (bool workspace, int slot) const
{
    if (! isSceneSlot (slot))
        return false;

    const std::lock_guard lock (stateMutex);
    return sceneStore.sceneTable[workspaceIndex (workspace)][static_cast<std::size_t> (slot)] != nullptr;
}

juce::String ZunorAudioProcessor::getSceneName (bool workspace, int slot) const
{
    // A slot out of range and an empty slot both give an empty string. The name is returned by
    // value, so it stays valid after the lock is gone.
    if (! isSceneSlot (slot))
        return {};

    const std::lock_guard lock (stateMutex);
    const auto& anchor = sceneStore.sceneTable[workspaceIndex (workspace)][static_cast<std::size_t> (slot)];
    return anchor != nullptr ? anchor->name : juce::String();
}

void ZunorAudioProcessor::clearScene (bool workspace, int slot)
{
    if (! isSceneSlot (slot))
        return;

    const std::lock_guard lock (stateMutex);
    // The slot is cleared in a copy, and the live table keeps its scene until the new runtime
    // exists.
    auto table = sceneStore.sceneTable;
    auto& cleared = table[workspaceIndex (workspace)][static_cast<std::size_t> (slot)];

    // Clearing an empty slot leaves no undo entry and keeps the redo stack.
    if (cleared == nullptr)
        return;

    cleared.reset();

    // Built before anything changes, so a failure leaves the store as it was.
    auto runtime = buildSceneRuntime (table);

    pushSceneUndo();
    sceneStore.sceneTable = std::move (table);
    publishSceneRuntime (std::move (runtime));
    trimSceneHistory();
}

void ZunorAudioProcessor::undoSceneChange (bool redo)
{
    const std::lock_guard lock (stateMutex);

    // Undo and redo are the same move with the stacks swapped. With undo holding T0 and T1 and T2
    // current, an undo makes T1 current, leaves T0 on the undo stack and puts T2 on the redo
    // stack.
    auto& source = redo ? sceneStore.sceneRedoStack : sceneStore.sceneUndoStack;
    auto& other = redo ? sceneStore.sceneUndoStack : sceneStore.sceneRedoStack;

    if (source.empty())
        return;

    // Built before any stack is touched, so an exception here loses no history.
    auto runtime = buildSceneRuntime (source.back());

    // The count goes up for undo as well, so going back to an older table still shows as a change.
    authoredSound.authoredChangeCount.fetch_add (1);
    // The current table must be saved to the other stack before the next line overwrites it.
    other.push_back (sceneStore.sceneTable);
    sceneStore.sceneTable = std::move (source.back());
    source.pop_back();
    publishSceneRuntime (std::move (runtime));
    trimSceneHistory();
}

//==============================================================================
std::uint64_t ZunorAudioProcessor::measureSceneMedia (const SceneAnchor* zunorScene, const zunor::ShepardScene* scene,
                                                      const zunor::SceneTable* table) const
{
    // An argument left null falls back to the live state. A caller passes just the part it means
    // to replace and gets the total as it would be afterwards: a commit passes the new table, a
    // recall passes the scene.
    zunor::ShepardMediaTally tally;

    if (zunorScene != nullptr)
        tally.addZunorSources (zunorScene->recipe.mainSource, zunorScene->recipe.layerSources);
    else
        tally.addZunorSources (authoredSound.mainSource, authoredSound.layerSources);

    if (scene != nullptr)
        tally.addShepardScene (*scene);
    else if (vedazarState.shepardScene != nullptr)
        tally.addShepardScene (*vedazarState.shepardScene);

    tally.addSceneTable (table != nullptr ? *table : sceneStore.sceneTable);
    return tally.portableBytes;
}

std::uint64_t ZunorAudioProcessor::measureScenePreparedMemory (const zunor::SceneTable& table)
{
    // One tally spans both workspaces, so a source shared by several scenes is counted once.
    PreparedMemoryTally tally;

    for (const auto& workspace : table)
        for (const auto& anchor : workspace)
            if (anchor != nullptr)
                tally.addAnchor (*anchor);

    return tally.total;
}

std::uint64_t ZunorAudioProcessor::measureSceneHistoryMemory() const
{
    std::unordered_set<const SceneAnchor*> counted;
    std::uint64_t total = 0;

    // Each scene alone: what the history costs if nothing else held it.
    for (const auto* stack : { &sceneStore.sceneUndoStack, &sceneStore.sceneRedoStack })
        for (const auto& table : *stack)
            for (const auto& workspace : table)
                for (const auto& anchor : workspace)
                    if (anchor != nullptr && counted.insert (anchor.get()).second)
                    {
                        // A fresh tally per anchor means that sharing between scenes earns no
                        // discount: two anchors with one 10 MiB source between them count 20 MiB.
                        // The same anchor in five tables still counts once, because of the set
                        // above.
                        PreparedMemoryTally alone;
                        alone.addAnchor (*anchor);
                        total += alone.total;
                    }

    return total;
}

void ZunorAudioProcessor::pushSceneUndo()
{
    // Call this before replacing the table, since it saves the current one. A new change also
    // makes the redo entries pointless, so they are dropped.
    authoredSound.authoredChangeCount.fetch_add (1);
    sceneStore.sceneUndoStack.push_back (sceneStore.sceneTable);
    sceneStore.sceneRedoStack.clear();

    // Keeps the newest 16 by erasing from the front: with 17 entries, only the oldest goes.
    if (sceneStore.sceneUndoStack.size() > sceneHistoryEntryLimit)
        sceneStore.sceneUndoStack.erase (sceneStore.sceneUndoStack.begin(),
                                         sceneStore.sceneUndoStack.end()
                                             - static_cast<std::ptrdiff_t> (sceneHistoryEntryLimit));
}

void ZunorAudioProcessor::trimSceneHistory()
{
    // Redo needs the same cap here because undoSceneChange pushes straight onto either stack
    // without pushSceneUndo.
    for (auto* stack : { &sceneStore.sceneUndoStack, &sceneStore.sceneRedoStack })
        if (stack->size() > sceneHistoryEntryLimit)
            stack->erase (stack->begin(), stack->end() - static_cast<std::ptrdiff_t> (sceneHistoryEntryLimit));

    // The newest entry of each stack stays whatever it costs.
    while (measureSceneHistoryMemory() > sceneHistoryMemoryBudget)
    {
        // The oldest undo entries go first, and redo entries only when a single undo entry is
        // left. The total is measured anew after each drop, because dropping a table saves nothing
        // for anchors that other entries still hold. Every pass removes an entry or breaks, so the
        // loop ends even if the last entries alone exceed the budget.
        if (sceneStore.sceneUndoStack.size() >= 2)
            sceneStore.sceneUndoStack.erase (sceneStore.sceneUndoStack.begin());
        else if (sceneStore.sceneRedoStack.size() >= 2)
            sceneStore.sceneRedoStack.erase (sceneStore.sceneRedoStack.begin());
        else
            break;
    }
}
