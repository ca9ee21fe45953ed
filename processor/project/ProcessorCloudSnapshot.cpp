/*
 * Builds a tree of the current sound for sharing, from the scene or the recipe according to the
 * workspace, and throws std::runtime_error while a scene morph is on.
 */
#include "processor/ZunorAudioProcessor.h"

#include "state/ProjectTreeWriter.h"

#include <stdexcept>

juce::ValueTree ZunorAudioProcessor::createCloudSnapshot (bool isShepard) const
{
    // Held from capture to finished tree, so the morph check and the written sound agree; a throw
    // releases it.
    const std::lock_guard lock (stateMutex);
    PooledMediaTable media;

    if (isShepard)
    {
        const auto scene = currentShepardDesign();

        if (scene.sceneMorph.enabled)
            throw std::runtime_error ("Recall a Vedazar scene before sharing its current sound");

        juce::ValueTree root ("ZUNORIUM_PRESET");
        root.setProperty ("schema", 31, nullptr);
        root.setProperty ("workspace", "shepard", nullptr);
        root.appendChild (writeShepardScene (&scene, &media), nullptr);
        return root;
    }

    const auto recipe = captureRecipe();

    if (recipe.settings.sceneMorph.enabled)
        throw std::runtime_error ("Recall a scene before sharing its current sound");

    return zunor::writeProjectTree (recipe, authoredSound.exportFormat, false, &media, 0);
}
