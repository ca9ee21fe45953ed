#pragma once

#include "processor/render/RenderRecords.h"
#include "processor/render/StateRenderShare.h"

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
//
// The processor's operations of this subject (declared in
// ZunorAudioProcessor.h, which keeps one line for each):
// - requestRender: Posts a render of the current sound; never with the state
//   mutex held.
// - cancelRender: True when `generation` is the newest request and still pending
//   or rendering.
// - initialiseZunor: Renders the Init sound on the calling (job) thread and
//   installs it.
// - captureRecipe: The authored zunor sound with host automation applied, as a
//   recipe; the automation change count it reflects goes to `automationCount`.
//   The caller holds the state mutex.
// - getRenderSettings: The authored settings with host automation and the host
//   tempo applied.
// - setRenderSettings: Refuses settings whose layer trims are not finite with 0
//   <= start <= end <= 1 (status text only); requests no render.
// - refreshPlaybackSettings: Republishes the current settings to the audio
//   thread.
// - beginEditGesture, endEditGesture, isEditBatchOpen: Every change inside the
//   outermost gesture becomes at most one undo step, labelled `label` ("Edit
//   sound" when empty). Gestures nest.
// - applyAgentEditBatch: Applies the settings, or installs the Vedazar scene
//   when one is given, as one undo step; refused (false, nothing changed) unless
//   the state revision is still `expectedRevision` and no gesture or batch is
//   open.
// - getComparisonTakeLabel: "Empty take" for an empty slot or any slot but 0 (A)
//   and 1 (B).
// - applyEditedSettings: Stores sanitised settings as authored (layer times
//   follow a changed duration unless the same edit set them) and records "Adjust
//   sound".
// - recordUndoStep: Records the change since the last step as an undo step; a
//   step with the label of the previous one within 500 ms merges with it when
//   `mayMerge`.
// - applyRecipe: Makes the recipe the authored sound without recording a step.
// - installCurrentSound: Makes a rendered sound current at once; no older render
//   can replace it.
// - rememberPresetAudition: Plays a prepared sound instead of the current one,
//   leaving the authored state, the current render and the history untouched.
// - syncTempoParameter: Brings the render tempo, the timing and a bar-length
//   duration in step with the host or the "tempo" parameter.
// - updateLevelMatchGains: Loudness-matching gains of the comparison takes for
//   the audio thread.
// - getExportFormat, setExportFormat: WAV files, stem folders and drag exports
//   of rendered takes (ProcessorExport.cpp). Export targets: -1 the mix, 0..7 a
//   layer, 8..10 shared returns 0..2. The stored format; a rate other than 44.1
//   or 96 kHz is stored as 48 kHz, bits other than 32 as 24. No undo step, no
//   render.
// - exportWav, exportWavWithFormat, exportStems: Message thread or a job thread.
//   These write the current render as it is and render nothing; they refuse
//   while it is not up to date.
// - createDragExportFile: A file of its own in "Drag Exports", reused while the
//   render, the target and the format are the ones it was written for.
// - prepareExportTake: The current recipe and render as the take "Export".
// - writeNativeWav, writeStemFolder: Any thread, no lock: a take's render never
//   changes. Existing files stay untouched on failure; a file is replaced only
//   once complete, a folder is never replaced.
// - SourcePreviewRequest: Source previews, the sample-layer preview and sustain
//   (ProcessorPreviews.cpp).
// - previewLayerSource, previewAudioFile, previewSustainSource: Message thread.
//   Each queues a preview for the render worker, which prepares it as a 48 kHz
//   stereo clip that plays instead of the sound; a newer preview replaces one
//   still pending. A layer outside 0..7, or a Sub or Synth layer, queues
//   nothing.
// - getPreviewMessage: Why the last preview was refused or failed; empty
//   otherwise.
// - prepareSampleLayerPreview: A workflow job's thread (`cancel` and `progress`
//   may be null). The layer as it would sound alone with the edited sample
//   settings through `engine`, as a new source to audition; changes no state.
//   Empty on failure, with `error` set.
// - applySustain: A workflow job's thread. Prepares the layer's edited sample
//   settings (and `engine` when given) without the state mutex and commits them
//   as one undo step: in the zunor workspace with the whole sound rendered, in
//   Vedazar with the layer's texture rebuilt. Refused with nothing changed when
//   `expected` (a draft, with `expectedEngine` for Vedazar) no longer describes
//   the layer, or when the sound changed during preparation.
// - getTimingSettings: Timing and comparison takes (ProcessorTakes.cpp). The
//   timing as it applies now: the "tempo" parameter or the host's tempo where
//   they lead, with the bars limited so that the length stays within 1..120 s
//   (lengthLimited tells when they were).
// - setTimingSettings: Out-of-range values are cleaned, never refused; records
//   "Change timing" and requests a render.
// - storeComparisonTake, recallComparisonTake, hasComparisonTake: Slot 0 is A, 1
//   is B. Storing takes the current render as it is, so the sound must be
//   rendered and up to date; recalling makes the take's render current at once,
//   with nothing rendered.
// - queueSourcePreview: The caller holds the state mutex, and wakes the worker
//   after unlocking.
// - sourcePlayedByLayer: The source a layer plays now, by identity. The caller
//   holds the state mutex.
// - notifyAutomationOfSettings: The host parameters follow the zunor settings.
//   The caller holds the state mutex.
// - The worker thread's own steps, renderLoop and what it does with one
//   request, are members of ZunorAudioProcessor::RenderThread (RenderThread.h).
// - retireTake, isRetired: The caller holds the state mutex.
// - storeAuthoredSound: The recipe's sources, settings, timing and texts become
//   the authored sound as they are: the inverse of captureRecipe, with nothing
//   else told.
// - countRetainedTakeMediaBytes: Bytes of the source media that only the undo
//   and redo lists keep alive.
// - automationTempoBpm: The "tempo" host parameter in BPM, 0 when there is none.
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

    // Lets a state save take the worker's render of the same sound.
    StateRenderShare stateRenderShare;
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
