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
