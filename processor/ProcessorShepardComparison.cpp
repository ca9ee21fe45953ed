/*
 * Chooses the scene runtime for playback, the context's own before the general one, and swaps in
 * new playback contexts.
 */
#include "processor/ZunorAudioProcessor.h"

#include "processor/PlaybackHandOff.h"

std::shared_ptr<ZunorAudioProcessor::SceneRuntime> ZunorAudioProcessor::getShepardSceneRuntime() const
{
    if (shepardPlaybackContext != nullptr && shepardPlaybackContext->runtime != nullptr)
        return shepardPlaybackContext->runtime;

    return sceneRuntime;
}

void ZunorAudioProcessor::publishShepardPlaybackContext()
{
    auto context = std::make_shared<const ShepardPlaybackContext> (ShepardPlaybackContext { shepardScene, {}, {} });

    // Retired rather than freed, because a reader may still hold the raw pointer; releaseUnheld
    // runs last, after the exchange has put the new pointer in place.
    if (shepardPlaybackContext != nullptr)
        retiredShepardContexts.push_back (std::move (shepardPlaybackContext));

    shepardPlaybackContext = std::move (context);
    publishedShepardContext.exchange (shepardPlaybackContext.get());
    shepardSettingsChanged.store (1);
    zunor::releaseUnheld (retiredShepardContexts, { &shepardContextInUse });
}
