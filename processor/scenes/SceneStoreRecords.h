#pragma once

#include "records/SceneRecords.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

// scenes/: the stored scenes A to D of both workspaces and what plays between
// them. The store and scene undo (ProcessorSceneStore.cpp) and the stored
// scenes in project trees (ProcessorSceneAnchors.cpp) run on the message
// thread under the state mutex, their preparation on any thread but the audio
// thread. The morph (ProcessorSceneMorph.cpp) publishes a scene runtime the
// audio thread takes up through an atomic word and an in-use word of its own
// (ProcessorSceneMorphPlayback.cpp); prepared morphs, passages, captures and
// the morph's layer steps are plain functions any thread may call.
//
// The processor's operations of this subject (declared in
// ZunorAudioProcessor.h, which keeps one line for each):
// - SceneStoreState: Stored scenes A to D of both workspaces: store, recall,
//   clear and scene undo (ProcessorSceneStore.cpp).
// - prepareSceneStore: Workspaces: false zunor, true Vedazar; slots 0..3 are A
//   to D. Any thread but the audio thread: copies the sound under the state
//   mutex, then renders a zunor scene and builds the runtime without it.
//   `cancel` and `progress` may be null.
// - commitSceneStore: Message thread. Refused when any slot of either workspace
//   changed since preparation or a budget would be exceeded; then nothing
//   changes.
// - recallScene: Message thread. A zunor scene becomes the current sound with
//   its stored render, nothing rendered; a Vedazar scene becomes the current
//   scene.
// - undoSceneChange: One step of the scene history, which restores both
//   workspaces' slots together; nothing at either end.
// - measureSceneMedia: Bytes of the distinct encoded source files of the current
//   zunor sound, the current Vedazar scene and the stored scenes, each content
//   once. Each argument given replaces the current one (a stored scene's recipe
//   for the zunor sources). The caller holds the state mutex.
// - measureScenePreparedMemory: Memory the table's scenes hold (sources, files,
//   renders, prepared material), each object once.
// - setSceneMorph: Message thread. Sets the workspace's morph controls as an
//   edit of its sound (undo step "Scene morph" and a render for the zunor
//   workspace, a Vedazar history step otherwise). Refused with nothing changed
//   when a control is out of range or not a number, or when enabling a pair that
//   has no morph plan.
// - getMorphedSettings: Message thread. The workspace's current settings, host
//   automation included, morphed at the controls' target position (not the audio
//   thread's slewed one); the Vedazar workspace also fills `tones` when given.
// - describeScenePair: Message thread. What a layer plays between the scenes
//   these controls name: one source, or "Scene sources / " with both joined by "
//   to "; with the controls off, the layer's source description.
// - describeAnchorLayerSource: The source a stored scene's layer plays, in
//   words.
// - renderCurrentSceneMorph: Any thread but the audio thread: the workspace's
//   current morph as a passage (see renderScenePassage); takes the state mutex
//   only to read the settings and the pair. `cancel` and `progress` may be null.
// - writeSceneAnchors: The stored scenes inside project trees
//   (ProcessorSceneAnchors.cpp). Adds the stored scenes of both workspaces (with
//   `vedazarOnly` only the Vedazar ones) to a project tree, each as a complete
//   tree of its own written with `pool`, so that a source the scenes and the
//   sound share is stored once, and raises the tree's "schema" to the highest of
//   theirs. The caller holds the state mutex. A refused tree is left as it was.
// - readSceneAnchors: Any thread, without the state mutex; long, as it renders
//   every stored zunor scene. Rebuilds the stored scenes of a project tree into
//   `table` and reads the tree's sound into `recipe` and `format` and its
//   Vedazar scene into `scene` where they are given, with equal sources shared
//   between all of them. `anchorsPresent` tells whether the tree carries a
//   stored scene. After a failure the table is empty and whatever else was
//   filled must be discarded.
// - pushSceneUndo: Before a table change: the current table becomes an undo
//   entry, the redo stack empties and the scene revision moves.
// - trimSceneHistory: After a table change: at most 16 entries per stack, and
//   within 256 MiB of prepared memory while each stack keeps its newest entry.
// - measureSceneHistoryMemory: The prepared memory of every distinct scene the
//   history names, each measured alone.
// - buildSceneRuntime, publishSceneRuntime: The morph pairs of a table (any
//   thread), and making a runtime the one the audio thread plays (message
//   thread, state mutex held).
// - advanceSceneMorphs, advanceZunorMorph, advanceShepardMorph: Audio thread
//   (ZunorAudioProcessor::AudioThread, ProcessorSceneMorphPlayback.cpp). Takes
//   up each workspace's pair, slews its position once per block (`advance`)
//   and morphs the block's working settings; run again without advancing when
//   the block's settings are derived anew.
// - takeMorphPair, forgetMorphPair: The pair a workspace morphs with this block,
//   or null; `changed` when it is not the pair in use before.
// - renderMorphedSources: While a zunor pair is in use: every layer's morphed
//   source for a piece of a live render, frame by frame, into the morph stages.
//   False when the piece plays without the morph.
// - stepShepardMorph: While a Vedazar pair is in use: slews the live position
//   and hands the engine its crossfade weights, shortening `run` to one frame
//   while the position moves. Null without a pair.
namespace zunor
{
// A store prepared off the message thread: the scene, where it goes, the
// whole table it was prepared against and the runtime built for the table
// with the scene in place.
struct SceneStoreState
{
    std::shared_ptr<const SceneAnchor> anchor;
    bool workspace = false; // false zunor, true Vedazar
    int slot = 0;           // 0..3, A to D
    SceneTable tableAtPreparation;
    std::shared_ptr<SceneRuntime> runtime;
};

struct SceneStoreSnapshot
{
    std::shared_ptr<const SceneStoreState> state; // null unless preparation finished
    juce::String error;
    bool cancelled = false;
};

// The two ends both workspaces' live voices play (scenes/SceneMorphStages.h),
// made with the processor.
struct SceneMorphStages;

struct SceneMorphStagesDeleter
{
    void operator() (SceneMorphStages* doomed) const noexcept;
};

// Made with the processor, its settings reserved, so that the audio thread
// never allocates for a morph.
SceneMorphStages* createSceneMorphStages();

// The stored scenes A to D of both workspaces and the scene history, whole
// tables oldest first sharing their scenes; guarded by the state mutex.
struct SceneStoreTables
{
    SceneTable sceneTable;
    std::vector<SceneTable> sceneUndoStack;
    std::vector<SceneTable> sceneRedoStack;
};

// The morph's scene runtime and what the audio thread holds of it.
struct SceneMorphState
{
    std::shared_ptr<SceneRuntime> sceneRuntime; // the current runtime; message thread

    // Replaced runtimes, kept while one of the audio thread's words below
    // names them; message thread, under the state mutex.
    std::vector<std::shared_ptr<SceneRuntime>> retiredSceneRuntimes;
    std::atomic<const SceneRuntime*> publishedSceneRuntime { nullptr };

    // Written by the audio thread: the runtime of the block in progress, and
    // per workspace the runtime the pair in use belongs to.
    std::atomic<const SceneRuntime*> sceneRuntimeInUse { nullptr };
    std::array<std::atomic<const SceneRuntime*>, sceneWorkspaceCount> morphRuntimeInUse { nullptr, nullptr };

    // Audio thread only. The pair in use outlives the block (its runtime's
    // word keeps it); the block's pairs are those morphing in this block.
    const SceneRuntime* blockRuntime = nullptr;
    std::array<const ScenePair*, sceneWorkspaceCount> morphPairInUse {};
    std::array<const SceneRuntime*, sceneWorkspaceCount> morphPairRuntime {};
    std::array<const ScenePair*, sceneWorkspaceCount> blockMorphPair {};
    // Slewed once per block for the settings, and per sample for the voices.
    std::array<float, sceneWorkspaceCount> smoothedMorphPosition {};
    std::array<float, sceneWorkspaceCount> liveMorphPosition {};
    std::unique_ptr<SceneMorphStages, SceneMorphStagesDeleter> morphStages { createSceneMorphStages() };
};
} // namespace zunor
