#pragma once

#include "settings/ShepardScene.h"
#include "settings/ShepardSceneTree.h"
#include "state/HeldSources.h"
#include "state/PooledMediaTable.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>

// The SHEPARD_SCENE child of a project tree: the settings tree of the scene
// codec plus what it does not carry, the library texts, each slot's
// "sourceRef" and one SOURCE per distinct source with its embedded bytes.
namespace zunor
{
// Slots sharing one source object share one SOURCE. Without a media pool one
// local to the call is used; the trees of one save pass one pool, so that each
// encoded block is converted once.
juce::ValueTree writeShepardSceneTree (const ShepardScene& scene, PooledMediaTable* media = nullptr);

// Reads the project's SHEPARD_SCENE child (or, without one, its older
// SHEPARD_LAB values into the first tone slot) with every structural check,
// the portable source budget shared with the project's own SOURCE entries, and
// each slot's playable texture. Meant for a fresh scene: on failure it is left
// partly filled and must be discarded. A designed source that `held` has is
// taken from it with its texture.
juce::Result readShepardSceneTree (const juce::ValueTree& project, ShepardScene& scene,
                                   const HeldSources* held = nullptr);
} // namespace zunor
