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
//
// The processor's operations of this subject (declared in
// ZunorAudioProcessor.h, which keeps one line for each):
// - SceneAnchor: Defined with the scene runtime and the Vedazar comparisons;
//   until then scenes are installed without either.
// - getShepardScene: The current Vedazar scene; never empty after construction.
// - snapshotShepardScene, commitShepardScene, beginShepardEditBatch,
//   endShepardEditBatch: Editors take a snapshot (the current scene with host
//   automation applied), edit the copy and commit it back. A commit is one undo
//   step; all commits inside one outermost batch are one step together. An end
//   without a begin closes whatever is open.
// - undoRedoShepardScene: Steps the Vedazar history back or (redo) forward;
//   nothing at either end.
// - ShepardComparisonSnapshot: Vedazar comparison slots and the playback context
//   (ProcessorShepardComparison.cpp).
// - prepareShepardComparison, commitShepardComparison: Comparisons A (slot 0)
//   and B (slot 1) of the Vedazar workspace. Storing takes two steps so that the
//   render never blocks the message thread: preparation (any thread but the
//   audio thread; `cancel` and `progress` may be null) copies the design,
//   freezes an active scene morph and measures six rendered seconds; the commit
//   (message thread) stores the result unless what it was prepared from changed
//   meanwhile.
// - recallShepardComparison: Message thread. The slot's design becomes the
//   current Vedazar scene as one undo step, keeping the current MIDI options.
// - setShepardLoudnessMatch: With matching on, a recalled comparison louder than
//   the other plays at the quieter one's loudness.
// - PooledMediaTable: The Vedazar scene and the frozen comparison context in
//   project trees (ProcessorShepardTrees.cpp).
// - writeShepardScene: The SHEPARD_SCENE tree of `scene`, or without one of the
//   current scene with the host's parameter values written in; then the caller
//   holds the state mutex. The trees of one save pass one media pool.
// - readShepardScene: Any thread. Reads a project tree's Vedazar scene into a
//   fresh scene, which is unusable after a failure.
// - writeShepardComparisons: Adds "shepardLoudnessMatch" and, while a recalled
//   comparison's frozen morph plays, "SHEPARD_CURRENT_CONTEXT" with the morph's
//   two endpoint scenes. Fails only when that morph's pair is missing. The
//   caller holds the state mutex.
// - readShepardComparisons: Without the state mutex, before anything is
//   installed: checks the context of a project tree against the Vedazar scene
//   read from it and rebuilds the frozen runtime (empty without a context). The
//   tree may be the saved one, its payloads still in the scene media pool.
//   `table` (the stored scenes read from the tree) may be null.
// - sceneMediaWithinBudget: Whether the sound with `scene` as its Vedazar scene
//   stays within the portable and native media budgets. The caller holds the
//   state mutex.
// - prepareShepardTransfer: Any thread but the audio thread; takes the state
//   mutex only to copy the sounds it starts from. Turns the scene (or, while its
//   scene morph is on, the morph at its position) into a take of 1..30 s whose
//   layers play the captured Vedazar layers: a new zunor sound, or with
//   `newTake` false added to the free layer slots of the current one. Changes
//   nothing. `cancel` and `progress` may be null.
// - commitShepardTransfer: Message thread. Installs the prepared take with its
//   render as one undo step, unless the zunor sound changed since preparation or
//   the media budget no longer holds; a refusal changes nothing. `cancel` may be
//   null.
// - saveShepardPresetFile: Vedazar presets, layer sources and exports
//   (ProcessorShepardPresets.cpp, ProcessorShepardLayerSources.cpp,
//   ProcessorShepardExport.cpp, ProcessorShepardExportFiles.cpp). Vedazar
//   presets: ".zunor" files holding the Vedazar workspace alone. Message thread
//   or a job thread. Saves the current scene with host automation applied, the
//   MIDI map, the trigger mode, the comparison context and the stored Vedazar
//   scenes; an object `metadata` gives the library "category" and "tags". On
//   success the file is the scene's preset; on failure the previous file stays.
// - openShepardPresetFile: All or nothing: the preset becomes the current scene
//   as one undo step, with its MIDI map, trigger mode and comparison context
//   and, when it brings any, its stored Vedazar scenes.
// - shepardLayerTitle, shepardLayerSourceName: Vedazar layers 0..7: "03 /
//   Granular", and the tone's or the source's name; empty outside 0..7.
// - firstToneSlot, setFirstToneSlot: The first tone slot as the first layer
//   plays it, and setting it as one undo step.
// - importShepardLayerSource: Any thread but the audio thread. Gives a layer a
//   designed palette (kind 0..11), an audio or texture file (kind above 11), or
//   without a file its own source again, played in `mode`, as one undo step.
//   Prepares without the state mutex and is refused, with nothing changed, when
//   the layer's slot changed meanwhile or the layer is disabled.
// - captureShepardLayerToZunor: A capture of `layer` of `scene` becomes the
//   highest-numbered free zunor layer ("Capture Vedazar layer"); `slot` tells
//   which, -1 when none.
// - captureShepardExportRequest: Empty when `expectedRevision` is not 0 and the
//   state has moved on.
// - renderShepardExportRequest, renderShepardExport,
//   renderShepardExportForSeconds: Any thread but the audio thread, without
//   locks; never throws. Refusals and cancellation come back in the snapshot's
//   result; only a finished passage carries loop alignment. `cancel` and
//   `progress` may be null.
// - writeShepardExportWav, writeShepardExportStems: Any thread, no lock. Export
//   indexes: -1 the mix, 0..7 a layer, 8..10 the shared returns. A file is
//   replaced only once complete, a folder never; a failure or cancellation
//   leaves no partial file behind.
// - installShepardScene: Sanitises the scene, tells the automation bridge, makes
//   it current for the audio thread and keeps the history within its budget.
//   With `recordHistory` the scene it replaces becomes an undo step, once per
//   outermost batch. The runtime and the comparison are for the new playback
//   context, which with `carryOver` keeps the previous one's while the scene
//   still matches them. The caller holds the state mutex.
// - releaseRetiredShepardScenes: Drops retired scenes except the one the audio
//   thread holds through its playback context. The caller holds the state mutex.
// - publishShepardPlaybackContext: Hands the current Vedazar scene to the audio
//   thread in a new playback context with the runtime and comparison it plays
//   with, and tells it that the Vedazar settings changed. With `carryOver` an
//   empty runtime or comparison is taken from the previous context while the
//   scene still matches it. Only installShepardScene calls it.
// - pruneShepardPlaybackContexts, measureHistoryContextMemory: Keeps the
//   contexts of the current scene and the history, and those the audio thread
//   still names; trims the history by the prepared memory that only its contexts
//   keep alive.
// - getShepardSceneRuntime: The current context's runtime when it has one, else
//   the processor's scene runtime.
// - updateComparisonGain: Which comparison the current context was recalled
//   from, and the gain that matches it to the other one.
// - measureShepardMedia: True when the Vedazar workspace stays within both media
//   budgets. Each argument given replaces the current one (the recipe stands for
//   the zunor sources); an extra runtime adds its table.
// - currentShepardDesign: The current Vedazar scene with the host's parameter
//   values written in.
// - measureComparisonLoudness: Loudness in dB (-100 when silent) of a comparison
//   render: both channels from 0.5 s to 6 s at 48 kHz. Empty when a sample is
//   not finite.
// - prepareShepardLayerSource, commitShepardLayerSource: The two halves of
//   importShepardLayerSource: the preparation takes the state mutex only for its
//   snapshot, the commit for all of its work.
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
