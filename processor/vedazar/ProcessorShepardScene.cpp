/*
 * Keeps the Vedazar scene that is being edited, with its undo and redo lists, and swaps in a new
 * one on each change. Commits, undo, redo and the initial tone all take stateMutex and end in
 * installShepardScene, which takes no lock itself and relies on its caller holding it. An
 * installed scene is const, so the lists can share it by pointer, and an edit makes a new object.
 * A replaced scene moves to a retired list and stays there while the playback context in use names
 * it. Edit batches join several commits into one undo step and one set of host gestures.
 */
#include "processor/ZunorAudioProcessor.h"

#include "processor/vedazar/ShepardSceneHistory.h"

#include <algorithm>

std::shared_ptr<const zunor::ShepardScene> ZunorAudioProcessor::getShepardScene() const
{
    const std::lock_guard lock (stateMutex);
    return vedazarState.shepardScene;
}

zunor::ShepardScene ZunorAudioProcessor::snapshotShepardScene() const
{
    const std::lock_guard lock (stateMutex);
    return currentShepardDesign();
}

void ZunorAudioProcessor::commitShepardScene (zunor::ShepardScene scene)
{
    const std::lock_guard lock (stateMutex);

    // A commit outside a batch is a batch of its own, so that its host
    // gestures open and close around it.
    const auto implicitBatch = vedazarState.shepardBatchDepth == 0;

    if (implicitBatch)
    {
        vedazarState.shepardBatchDepth = 1;
        vedazarState.shepardBatchRecorded = false;
    }

    // Set before the install, because the scene becomes const there. The flags passed next ask for
    // an undo step and for carry over.
    scene.edited = true;
    installShepardScene (std::move (scene), true, nullptr, true, nullptr);

    if (implicitBatch)
    {
        vedazarState.shepardBatchDepth = 0;
        vedazarState.shepardBatchRecorded = false;

        if (hostState.automationBridge != nullptr)
            hostState.automationBridge->endAllGestures();
    }
}

// Batches nest by depth: two begins need two ends. Only the outermost begin clears the recorded
// flag, so an inner batch adds no second undo step.
void ZunorAudioProcessor::beginShepardEditBatch()
{
    const std::lock_guard lock (stateMutex);

    if (vedazarState.shepardBatchDepth == 0)
        vedazarState.shepardBatchRecorded = false;

    ++vedazarState.shepardBatchDepth;
}

void ZunorAudioProcessor::endShepardEditBatch()
{
    const std::lock_guard lock (stateMutex);

    if (vedazarState.shepardBatchDepth >= 2)
    {
        --vedazarState.shepardBatchDepth;
        return;
    }

    // The outermost end comes here, and so does an end without a begin: the depth is set to zero
    // rather than decremented, so it cannot go negative.
    vedazarState.shepardBatchDepth = 0;
    vedazarState.shepardBatchRecorded = false;

    if (hostState.automationBridge != nullptr)
        hostState.automationBridge->endAllGestures();
}

bool ZunorAudioProcessor::canUndoShepard() const
{
    const std::lock_guard lock (stateMutex);
    return ! vedazarState.shepardUndoList.empty();
}

bool ZunorAudioProcessor::canRedoShepard() const
{
    const std::lock_guard lock (stateMutex);
    return ! vedazarState.shepardRedoList.empty();
}

void ZunorAudioProcessor::undoRedoShepardScene (bool redo)
{
    {
        const std::lock_guard lock (stateMutex);

        auto& source = redo ? vedazarState.shepardRedoList : vedazarState.shepardUndoList;
        auto& target = redo ? vedazarState.shepardUndoList : vedazarState.shepardRedoList;

        if (source.empty())
            return;

        // The current scene goes to the opposite list first, so that the step can be reversed.
        // With no current scene there is nothing to put there.
        if (vedazarState.shepardScene != nullptr)
            target.push_back (vedazarState.shepardScene);

        // The pointer is moved out before the pop so that the scene outlives its list entry. The
        // install gets a copy, and false for history because the two lists were already updated
        // here.
        const auto restored = std::move (source.back());
        source.pop_back();
        installShepardScene (*restored, false, nullptr, false, nullptr);
    }

    // Outside the lock: a host may ask for the state from inside this call.
    updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

//==============================================================================
void ZunorAudioProcessor::initialiseShepardScene (const zunor::ShepardSettings& tone)
{
    const std::lock_guard lock (stateMutex);

    // Starts from a copy of the current scene, so what the tone does not touch survives. Only the
    // first tone and the first layer are written, and no undo step is made.
    auto scene = vedazarState.shepardScene != nullptr ? *vedazarState.shepardScene : zunor::ShepardScene {};
    const auto cleanTone = zunor::sanitiseToneLayers (tone);
    scene.tones[0] = cleanTone;
    zunor::applyToneLayer (scene.layers[0], cleanTone);
    installShepardScene (std::move (scene), false, nullptr, true, nullptr);
}

void ZunorAudioProcessor::installShepardScene (zunor::ShepardScene scene, bool recordHistory,
                                               [[maybe_unused]] std::shared_ptr<SceneRuntime> runtime,
                                               [[maybe_unused]] bool carryOver,
                                               [[maybe_unused]] std::shared_ptr<const ShepardComparisonState> comparison)
{
    // Inside a batch only the first recorded commit pushes the scene from before the batch. Three
    // commits in one batch therefore undo in one step. Without a current scene nothing is pushed
    // and the flag stays false.
    if (recordHistory && vedazarState.shepardScene != nullptr
        && (vedazarState.shepardBatchDepth == 0 || ! vedazarState.shepardBatchRecorded))
    {
        vedazarState.shepardUndoList.push_back (vedazarState.shepardScene);

        // Drops the oldest entries from the front and keeps the newest ones up to the limit; one
        // entry over the limit means one erased.
        if (vedazarState.shepardUndoList.size() > zunor::shepardHistoryEntryLimit)
            vedazarState.shepardUndoList.erase (vedazarState.shepardUndoList.begin(),
                                                vedazarState.shepardUndoList.end()
                                                    - static_cast<std::ptrdiff_t> (zunor::shepardHistoryEntryLimit));

        // A new edit starts from the current scene, so the undone scenes no longer follow from it.
        vedazarState.shepardRedoList.clear();
        vedazarState.shepardBatchRecorded = true;
    }

    authoredSound.authoredChangeCount.fetch_add (1);

    auto installed = std::make_shared<const zunor::ShepardScene> (zunor::sanitiseShepardScene (std::move (scene)));

    // The bridge gets the sanitised scene, so the values it captures are the installed ones, and
    // it is told whether a batch is open.
    if (hostState.automationBridge != nullptr)
    {
        zunor::ToneSlotTable tones {};
        zunor::toneSlotsToTable (installed->tones, tones.data());
        hostState.automationBridge->captureSettings (*installed, zunor::vedazarWorkspace, tones.data(),
                                                     vedazarState.shepardBatchDepth > 0);
    }

    // Kept alive here because the audio thread may still be using the old scene through its
    // playback context.
    if (vedazarState.shepardScene != nullptr)
        vedazarState.retiredShepardScenes.push_back (std::move (vedazarState.shepardScene));

    vedazarState.shepardScene = std::move (installed);
    // Publishes a bare pointer without ownership; shepardScene must hold the object for as long as
    // this names it.
    vedazarState.publishedShepardScene.exchange (vedazarState.shepardScene.get());

    zunor::trimShepardHistory (vedazarState.shepardScene.get(), vedazarState.shepardUndoList,
                               vedazarState.shepardRedoList, zunor::shepardHistoryMediaBudget);
    // Runs before the new context is published, so shepardPlaybackContext is still the previous
    // one and can be matched against the context in use.
    releaseRetiredShepardScenes();

    publishShepardPlaybackContext (std::move (runtime), carryOver, std::move (comparison));
}

void ZunorAudioProcessor::releaseRetiredShepardScenes()
{
    // Only contexts still kept here are looked into: an in-use word naming
    // any other is one the audio thread is about to drop for the current one.
    const auto* heldContext = vedazarState.shepardContextInUse.load();
    const zunor::ShepardScene* heldScene = nullptr;

    if (heldContext != nullptr)
    {
        if (vedazarState.shepardPlaybackContext.get() == heldContext)
            heldScene = vedazarState.shepardPlaybackContext->scene.get();

        for (const auto& context : vedazarState.retiredShepardContexts)
            if (context.get() == heldContext)
                heldScene = context->scene.get();
    }

    // With no held scene the whole list is emptied. Erasing drops this list's share only, so a
    // scene that the history also holds lives on.
    std::erase_if (vedazarState.retiredShepardScenes,
                   [heldScene] (const std::shared_ptr<const zunor::ShepardScene>& scene)
                   { return scene == nullptr || scene.get() != heldScene; });
}
