#pragma once

#include "processor/ZunorAudioProcessor.h"

// The render worker's own steps (ProcessorRenderWorker.cpp; the previews' in
// ProcessorPreviews.cpp): the loop its thread runs and what it does with one
// render request or one source preview. The thread makes one for its whole
// life; it holds nothing of its own, only the subjects the worker reaches: its
// state, the previews it prepares, the hand-off words it publishes to and the
// state mutex.
//
// - takeRenderRequest: Hands the pending request to the worker: its generation
//   is now in progress and the cancel flag is lowered. The caller holds the
//   state mutex.
// - renderRequestedSound: Renders a request without the state mutex;
//   `lastPrepared` serves a request that brings no prepared layers.
// - publishRender: Makes the result the current sound while its request is the
//   newest; true when it did. The caller holds the state mutex.
// - cachePublishedRender: Without the state mutex: writes a published render
//   to the render cache when the cache is on, and the outcome into the cache
//   status; nothing once the cancel flag is raised.
// - prepareSourcePreview: A requested source preview, made without the state
//   mutex.
// - publishSourcePreview: Makes the result the preview the audio thread plays,
//   or its failure the preview message, unless a newer request or a
//   cancellation came meanwhile. The caller holds the state mutex.
struct ZunorAudioProcessor::RenderThread
{
    explicit RenderThread (ZunorAudioProcessor& owner) noexcept
        : processor (owner), renderWorker (owner.renderWorker), previewState (owner.previewState),
          handOff (owner.handOff), stateMutex (owner.stateMutex)
    {
    }

    using PreparedPreview = zunor::PreparedPreview;

    void renderLoop();
    std::optional<RenderRequest> takeRenderRequest();
    std::shared_ptr<const zunor::RenderResult> renderRequestedSound (
        const RenderRequest& request, const std::shared_ptr<const zunor::PreparedLayers>& lastPrepared);
    bool publishRender (const RenderRequest& request, std::shared_ptr<const zunor::RenderResult> result);
    void cachePublishedRender (const zunor::RenderResult& result);
    PreparedPreview prepareSourcePreview (const SourcePreviewRequest& request);
    void publishSourcePreview (const SourcePreviewRequest& request, PreparedPreview prepared);

    ZunorAudioProcessor& processor;
    zunor::RenderWorkerState& renderWorker;
    zunor::PreviewState& previewState;
    zunor::PlaybackHandOffState& handOff;
    std::mutex& stateMutex;
};
