#include "processor/ZunorAudioProcessor.h"

#include "processor/vedazar/ShepardSceneHistory.h"

#include <algorithm>

std::shared_ptr<const zunor::ShepardScene> ZunorAudioProcessor::getShepardScene() const
{
    const std::lock_guard lock (stateMutex);
    return shepardScene;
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
    const auto implicitBatch = shepardBatchDepth == 0;

    if (implicitBatch)
    {
        shepardBatchDepth = 1;
        shepardBatchRecorded = false;
    }

    scene.edited = true;
    installShepardScene (std::move (scene), true, nullptr, true, nullptr);

    if (implicitBatch)
    {
        shepardBatchDepth = 0;
        shepardBatchRecorded = false;

        if (automationBridge != nullptr)
            automationBridge->endAllGestures();
    }
}

void ZunorAudioProcessor::beginShepardEditBatch()
{
    const std::lock_guard lock (stateMutex);

    if (shepardBatchDepth == 0)
        shepardBatchRecorded = false;

    ++shepardBatchDepth;
}

void ZunorAudioProcessor::endShepardEditBatch()
{
    const std::lock_guard lock (stateMutex);

    if (shepardBatchDepth >= 2)
    {
        --shepardBatchDepth;
        return;
    }

    shepardBatchDepth = 0;
    shepardBatchRecorded = false;

    if (automationBridge != nullptr)
        automationBridge->endAllGestures();
}

bool ZunorAudioProcessor::canUndoShepard() const
{
    const std::lock_guard lock (stateMutex);
    return ! shepardUndoList.empty();
}

bool ZunorAudioProcessor::canRedoShepard() const
{
    const std::lock_guard lock (stateMutex);
    return ! shepardRedoList.empty();
}

void ZunorAudioProcessor::undoRedoShepardScene (bool redo)
{
    {
        const std::lock_guard lock (stateMutex);

        auto& source = redo ? shepardRedoList : shepardUndoList;
        auto& target = redo ? shepardUndoList : shepardRedoList;

        if (source.empty())
            return;

        if (shepardScene != nullptr)
            target.push_back (shepardScene);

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

    auto scene = shepardScene != nullptr ? *shepardScene : zunor::ShepardScene {};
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
    if (recordHistory && shepardScene != nullptr && (shepardBatchDepth == 0 || ! shepardBatchRecorded))
    {
        shepardUndoList.push_back (shepardScene);

        if (shepardUndoList.size() > zunor::shepardHistoryEntryLimit)
            shepardUndoList.erase (shepardUndoList.begin(),
                                   shepardUndoList.end() - static_cast<std::ptrdiff_t> (zunor::shepardHistoryEntryLimit));

        shepardRedoList.clear();
        shepardBatchRecorded = true;
    }

    authoredChangeCount.fetch_add (1);

    auto installed = std::make_shared<const zunor::ShepardScene> (zunor::sanitiseShepardScene (std::move (scene)));

    if (automationBridge != nullptr)
    {
        zunor::ToneSlotTable tones {};
        zunor::toneSlotsToTable (installed->tones, tones.data());
        automationBridge->captureSettings (*installed, zunor::vedazarWorkspace, tones.data(), shepardBatchDepth > 0);
    }

    if (shepardScene != nullptr)
        retiredShepardScenes.push_back (std::move (shepardScene));

    shepardScene = std::move (installed);
    publishedShepardScene.exchange (shepardScene.get());

    zunor::trimShepardHistory (shepardScene.get(), shepardUndoList, shepardRedoList, zunor::shepardHistoryMediaBudget);
    releaseRetiredShepardScenes();

    publishShepardPlaybackContext (std::move (runtime), carryOver, std::move (comparison));
}

void ZunorAudioProcessor::releaseRetiredShepardScenes()
{
    // Only contexts still kept here are looked into: an in-use word naming
    // any other is one the audio thread is about to drop for the current one.
    const auto* heldContext = shepardContextInUse.load();
    const zunor::ShepardScene* heldScene = nullptr;

    if (heldContext != nullptr)
    {
        if (shepardPlaybackContext.get() == heldContext)
            heldScene = shepardPlaybackContext->scene.get();

        for (const auto& context : retiredShepardContexts)
            if (context.get() == heldContext)
                heldScene = context->scene.get();
    }

    std::erase_if (retiredShepardScenes, [heldScene] (const std::shared_ptr<const zunor::ShepardScene>& scene)
    {
        return scene == nullptr || scene.get() != heldScene;
    });
}
