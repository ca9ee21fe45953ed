#pragma once

#include "processor/render/RenderRecords.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// The processor's render state, one member per part (see RenderRecords.h for
// the subject). Everything here is guarded by the processor's state mutex
// unless it is atomic; the audio thread reads none of it.
namespace zunor
{
// The render worker (ProcessorRenderWorker.cpp): the one pending request,
// the thread that renders it, the current sound it published and the files
// the render cache keeps for it.
//
// Operations: requestRender posts a render of the current sound and is never
// called with the state mutex held; cancelRender is true when `generation` is
// the newest request and still pending or rendering; initialiseZunor renders
// the Init sound on the calling job thread and installs it. publishRender
// makes a result current only while its request is the newest, and an
// installed sound (installCurrentSound) can never be replaced by an older
// render. Retired takes stay until no in-use word of the audio thread names
// their render.
struct RenderWorkerState
{
    // Wakes the worker; waited on with the state mutex.
    std::condition_variable renderCondition;

    std::optional<RenderRequest> renderRequest;
    std::uint64_t requestedGeneration = 0;
    std::uint64_t renderedGeneration = 0;
    std::thread thread;
    bool stopWorker = false;
    std::atomic<bool> cancelFlag { false };
    // Drawn once: each render replaces this processor's previous preview in
    // the render cache instead of leaving one more file behind.
    const juce::String previewCacheName { "Zunor-preview-" + juce::Uuid().toString() };
    std::atomic<bool> rendering { false };
    std::atomic<float> renderProgress { 0.0f };
    juce::String renderCacheStatus;
    juce::String statusText { "Preparing first zunor..." };
    std::shared_ptr<const RenderResult> currentRender;
    std::optional<Recipe> currentRecipe;
    std::uint64_t currentAutomationChangeCount = 0; // what the current render reflects
    std::uint64_t generationInProgress = 0;         // 0 while the worker is idle
    std::uint64_t playWhenReadyGeneration = 0;      // its render takes over running playback
    // The automation change count of the newest request or installed sound.
    std::atomic<std::uint64_t> requestedAutomationChangeCount { 0 };

    // The last drag export (ProcessorExport.cpp). The render is held weakly
    // so that an old render is never kept alive for it.
    std::weak_ptr<const RenderResult> dragExportRender;
    juce::File dragExportFile;
    int dragExportTarget = -1;
    ExportFormat dragExportFormat;
};

// Edit gestures, undo and the comparison takes (ProcessorAuthoring.cpp,
// ProcessorTakes.cpp).
//
// Every change inside the outermost edit gesture becomes at most one undo
// step, labelled by the gesture ("Edit sound" when empty); gestures nest. A
// step with the label of the previous one within 500 ms merges with it when
// the caller allows. An agent edit batch is refused, with nothing changed,
// unless the state revision is still the expected one and no gesture or
// batch is open. Comparison takes A (slot 0) and B (slot 1): storing takes
// the current render as it is, so the sound must be rendered and up to date;
// recalling makes the take's render current at once, rendering nothing.
struct AuthoringState
{
    // Oldest first. An undo entry is the sound before a change, a redo entry
    // the sound before an undo; both carry the label of that change.
    std::vector<RenderedTake> undoList;
    std::vector<RenderedTake> redoList;
    std::optional<RenderedTake> undoBaseline;
    bool historySuspended = false;
    int gestureDepth = 0;
    bool gestureOpen = false;
    bool gestureRecorded = false;
    juce::String gestureLabel;
    juce::String lastStepLabel;
    double lastStepTime = 0.0;

    // Milliseconds, for merging steps; tests replace it.
    std::function<double()> editClock { [] { return juce::Time::getMillisecondCounterHiRes(); } };

    std::array<std::optional<ComparisonTake>, 2> comparisonTakes;
    // The take last recalled (-1 none); any automation change clears it.
    std::atomic<std::int32_t> selectedComparisonSlot { -1 };

    // When the last factory load recorded its step, and the authored change
    // count it left: loading the same recipe again at once keeps one step.
    double factoryStepTime = 0.0;
    std::uint64_t factoryStepRevision = 0;
};

// Source previews (ProcessorPreviews.cpp): queued on the message thread,
// prepared by the render worker as a 48 kHz stereo clip, published to the
// audio thread through the hand-off's preview word. A newer preview replaces
// one still pending; a layer outside 0..7, or a Sub or Synth layer, queues
// nothing.
struct PreviewState
{
    // The preview the audio thread plays through publishedPreviewRender, and
    // the recipe and layer it came from.
    std::optional<SourcePreviewRequest> previewRequest;
    std::uint64_t previewId = 0;
    std::shared_ptr<const PreparedSourceResult> previewRender;
    std::optional<Recipe> previewRecipe;
    std::int32_t previewLayer = -1;
    juce::String previewMessage;
};
} // namespace zunor
