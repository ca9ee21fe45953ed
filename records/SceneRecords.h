#pragma once

#include "engine/RenderResult.h"
#include "records/ProcessorRecords.h"
#include "settings/ShepardScene.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>

// The records of stored scenes, their morph pairs and the Vedazar workspace's
// playback context and comparisons. All are made complete, then shared and
// only read.
namespace zunor
{
class PreparedSceneMorph;

inline constexpr int sceneWorkspaceCount = 2; // 0 zunor, 1 Vedazar
inline constexpr int sceneSlotCount = 4;      // A to D

// One stored scene.
struct SceneAnchor
{
    Recipe recipe;                                      // a zunor scene; default for a Vedazar scene
    ShepardScene shepardScene;                          // a Vedazar scene; default for a zunor scene
    std::shared_ptr<const RenderResult> preparedRender; // a zunor scene's render, with its prepared layers
    juce::String name;                                  // 1 to 128 characters
    bool isShepard = false;
};

// The stored scenes of both workspaces: [workspace][slot], null = empty.
using SceneTable = std::array<std::array<std::shared_ptr<const SceneAnchor>, sceneSlotCount>, sceneWorkspaceCount>;

// Two stored scenes of one workspace ready to morph between.
struct ScenePair
{
    std::shared_ptr<const SceneAnchor> fromScene;
    std::shared_ptr<const SceneAnchor> toScene;
    std::shared_ptr<const PreparedSceneMorph> morph;
    std::array<bool, layerSlotCount> layerDiffers {}; // cross-fades instead of morphing value by value
};

using ScenePairTable = std::array<std::array<std::array<std::shared_ptr<const ScenePair>, sceneSlotCount>, sceneSlotCount>,
                                  sceneWorkspaceCount>;

// The morph pairs of a scene table, indexed [workspace][from][to]; null where
// a slot is empty or the pair's plan failed.
struct SceneRuntime
{
    SceneTable scenes;
    ScenePairTable pairs;
};

struct ShepardPlaybackContext;

// A stored Vedazar comparison (A or B). The preparation-only fields are
// emptied in the stored copy.
struct ShepardComparisonState
{
    int slot = 0; // 0 A, 1 B
    juce::String label;
    std::shared_ptr<const ShepardScene> scene;
    std::shared_ptr<SceneRuntime> frozenRuntime; // only while its design morphed

    std::shared_ptr<SceneRuntime> sourceRuntime;
    std::shared_ptr<const ShepardPlaybackContext> contextAtPreparation;
    std::shared_ptr<const ShepardComparisonState> slotAtPreparation;
    ShepardScene measuredScene;

    float loudnessDb = -100.0f;
    float peakDb = -100.0f;
};

// What the Vedazar workspace plays from: the current scene first (the audio
// thread reads it), the runtime its pairs come from when it is not the
// processor's own, and the comparison it was recalled from.
struct ShepardPlaybackContext
{
    std::shared_ptr<const ShepardScene> scene;
    std::shared_ptr<SceneRuntime> runtime;
    std::shared_ptr<const ShepardComparisonState> comparison;
};
} // namespace zunor
