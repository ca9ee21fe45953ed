/*
 * Keeps the current Shepard scene as an immutable shared object. An edit copies the scene, changes
 * the copy, cleans it and installs it as a new object, so holders of the old one see no change.
 */
#include "processor/ZunorAudioProcessor.h"

std::shared_ptr<const zunor::ShepardScene> ZunorAudioProcessor::getShepardScene() const
{
    const std::lock_guard lock (stateMutex);
    return shepardScene;
}

void ZunorAudioProcessor::initialiseShepardScene (const zunor::ShepardSettings& tone)
{
    // Held through installShepardScene, which does not lock for itself; stateMutex is not
    // recursive, so locking there again would deadlock.
    const std::lock_guard lock (stateMutex);

    // Starts from the installed scene so that only tone 0 and layer 0 are changed here.
    auto scene = shepardScene != nullptr ? *shepardScene : zunor::ShepardScene {};
    const auto cleanTone = zunor::sanitiseToneLayers (tone);
    scene.tones[0] = cleanTone;
    zunor::applyToneLayer (scene.layers[0], cleanTone);
    installShepardScene (std::move (scene));
}

void ZunorAudioProcessor::installShepardScene (zunor::ShepardScene scene)
{
    authoredChangeCount.fetch_add (1);

    auto installed = std::make_shared<const zunor::ShepardScene> (zunor::sanitiseShepardScene (std::move (scene)));
    automationBridge->captureSettings (*installed, zunor::vedazarWorkspace, nullptr, false);

    // The audio thread reads the scene through the playback context, which
    // keeps it alive while the audio thread holds the context.
    publishedShepardScene.store (installed.get());
    shepardScene = std::move (installed);
    publishShepardPlaybackContext();
}
