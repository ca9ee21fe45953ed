/*
 * Passes render requests to a worker loop through a single slot guarded by stateMutex. A request
 * placed before the last one was taken replaces it, so at most one waits, and
 * ++requestedGeneration gives the newest the highest number.
 */
#include "processor/ZunorAudioProcessor.h"

void ZunorAudioProcessor::requestRender (bool)
{
    {
        const std::lock_guard lock (stateMutex);
        renderRequest = RenderRequest { captureRecipe(), ++requestedGeneration, automationChangeCount.load(), {} };
        cancelFlag.store (true);
        rendering.store (true);
    }

    renderCondition.notify_one();
}

void ZunorAudioProcessor::renderLoop()
{
    for (;;)
    {
        std::unique_lock lock (stateMutex);
        renderCondition.wait (lock, [this] { return stopWorker || renderRequest.has_value(); });

        if (stopWorker)
            return;

        auto request = std::move (*renderRequest);
        // A moved-from optional still has a value; without the reset the wait would return at
        // once.
        renderRequest.reset();
        cancelFlag.store (false);
        rendering.store (false);
        juce::ignoreUnused (request);
    }
}
