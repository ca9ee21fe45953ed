#pragma once

#include "records/SceneRecords.h"

#include <juce_core/juce_core.h>

#include <memory>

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
} // namespace zunor
