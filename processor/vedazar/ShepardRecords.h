#pragma once

#include "processor/vedazar/ShepardExportScene.h"
#include "records/ProcessorRecords.h"
#include "records/SceneRecords.h"
#include "settings/ShepardScene.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// vedazar/: the Vedazar workspace. The current scene and its history
// (ProcessorShepardScene.cpp), comparisons A and B and the playback context
// (ProcessorShepardComparison.cpp), layer sources, presets, exports,
// transfers into a zunor take and the scene trees (the other
// ProcessorShepard*.cpp files) run on the message thread or a job, under the
// state mutex where they touch the processor's state; renders of exports and
// transfers run on any thread but the audio thread without it. The audio
// thread reads the scene only through the published playback context and its
// in-use word.
namespace zunor
{
struct ShepardTexture;

// What preparing a comparison gives: the prepared state, or why there is none.
struct ShepardComparisonSnapshot
{
    std::shared_ptr<const ShepardComparisonState> state; // empty unless preparation succeeded
    juce::String error;
    bool cancelled = false;
};

// Comparisons A and B.
using ShepardComparisonSlots = std::array<std::shared_ptr<const ShepardComparisonState>, 2>;

// A Vedazar scene prepared as a finite zunor take: the zunor recipe it was
// prepared against, the take to install and its render.
struct ShepardTransferState
{
    Recipe baseRecipe;
    Recipe recipe;
    std::shared_ptr<const RenderResult> render;
};

// Exactly one holds: `state` (success), `cancelled`, or `error`.
struct ShepardTransferSnapshot
{
    std::shared_ptr<const ShepardTransferState> state;
    juce::String error;
    bool cancelled = false;
    std::int32_t firstLayer = -1; // the zunor slot of the first captured layer
};

// Vedazar exports. A request is the sound of one export, captured on the
// spot and rendered later on any thread: a take (transitionMs 0) with its
// tail, or a seamless passage loop.
struct ShepardExportRequest
{
    ShepardScene scene;                         // host automation applied
    std::shared_ptr<const ScenePair> scenePair; // set while the scene morphs between prepared scenes
    ExportFormat format;
    double seconds = 0.0;
    double transitionMs = 0.0;
    std::uint64_t stateRevision = 0;
};

// A new source for one Vedazar layer, made without the state mutex, and the
// slot it was made for.
struct PreparedShepardLayerSource
{
    int layer = -1;
    std::uint64_t slotId = 0;
    ShepardSourceMode mode = ShepardSourceMode::Tone;
    std::shared_ptr<SourceAudio> audio;
    std::shared_ptr<const juce::MemoryBlock> data;
    std::int32_t factory = importedAudioPalette;
    std::uint32_t seed = 7419u;
    std::int32_t revision = 1;
    std::shared_ptr<const ShepardTexture> texture;
};

// The processor's Vedazar state; guarded by the state mutex unless atomic.
struct VedazarState
{
    // The current scene and its address. The audio thread reaches the scene
    // through its playback context, whose in-use word keeps it held.
    std::shared_ptr<const ShepardScene> shepardScene;
    std::atomic<const ShepardScene*> publishedShepardScene { nullptr };

    // The lists are oldest first and share the scene objects; retired scenes
    // were current before and may still play.
    std::vector<std::shared_ptr<const ShepardScene>> shepardUndoList;
    std::vector<std::shared_ptr<const ShepardScene>> shepardRedoList;
    std::vector<std::shared_ptr<const ShepardScene>> retiredShepardScenes;
    int shepardBatchDepth = 0;
    bool shepardBatchRecorded = false;

    // The playback context, published as the settings are. The map keeps the
    // context of every scene that is current or in the history; every context
    // replaced as the published one is retired and kept while the audio
    // thread names it or its runtime. A context may be in both.
    std::shared_ptr<const ShepardPlaybackContext> shepardPlaybackContext;
    std::map<const ShepardScene*, std::shared_ptr<const ShepardPlaybackContext>> retainedShepardContexts;
    std::vector<std::shared_ptr<const ShepardPlaybackContext>> retiredShepardContexts;
    std::atomic<const ShepardPlaybackContext*> publishedShepardContext { nullptr };
    std::atomic<const ShepardPlaybackContext*> shepardContextInUse { nullptr };
    std::atomic<std::uint8_t> shepardSettingsChanged { 0 };

    // Comparisons A and B; the one the current context was recalled from (-1
    // none); and the matching gain the audio thread slews its output to.
    ShepardComparisonSlots shepardComparisons;
    int selectedShepardComparison = -1;
    std::atomic<bool> shepardLoudnessMatch { false };
    std::atomic<float> shepardMatchGain { 1.0f };
};
} // namespace zunor
