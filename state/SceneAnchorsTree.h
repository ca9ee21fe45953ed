#pragma once

#include "records/SceneRecords.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

// The stored scenes a project tree carries beside its current sound, and the
// media pool that stores each distinct source payload of the tree and of its
// anchors once: "SCENE_ANCHORS" with one "ANCHOR" per stored state, and
// "ANCHOR_MEDIA" with one "BLOB" per payload, which SOURCE nodes name by
// index ("sourceAudioRef", "audioRef") instead of embedding the bytes.
namespace zunor
{
// Indexed [workspace][slot]; an invalid tree and an empty name where a slot
// has no anchor.
using SceneAnchorTrees = std::array<std::array<juce::ValueTree, sceneSlotCount>, sceneWorkspaceCount>;
using SceneAnchorNames = std::array<std::array<juce::String, sceneSlotCount>, sceneWorkspaceCount>;

inline constexpr int plainScenePoolSize = 85;     // pool indices of a tree without a Vedazar context
inline constexpr int extendedScenePoolSize = 101; // pool indices of an extended tree
inline constexpr std::uint64_t scenePoolByteLimit = 156237824; // 149 MiB, inclusive

// One pool, shared by one call of the writer or the reader. The payloads it
// names live in BLOB nodes the call holds (the writer's own, or those of
// the tree being read), which stay unchanged while the pool is in use.
struct SceneMediaPool
{
    int indexLimit = extendedScenePoolSize; // indices 0 .. indexLimit - 1 are accepted
    std::vector<const juce::MemoryBlock*> payloads; // by index; null where none was given
    std::vector<bool> used;                         // reader: referenced by the tree or an anchor
    std::uint64_t totalBytes = 0;

    // Writer: the BLOBs made so far, and the payloads by content.
    juce::ValueTree media;
    std::map<juce::String, int> indexByDigest;
    std::unordered_multimap<std::size_t, int> indicesBySize;
};

// Root integer "schema" of 32 or more and a "SHEPARD_CURRENT_CONTEXT" child.
bool isExtendedSceneTree (const juce::ValueTree& tree);

// A copy of `tree` whose SOURCE payloads ("sourceAudio", "audio") are moved
// into the pool (a new BLOB under pool.media for each distinct content) and
// replaced by their "Ref" properties. Invalid when a payload is not binary
// data of at least 1 byte, the pool would pass its index limit or 149 MiB,
// or two different payloads share a digest.
juce::ValueTree poolSceneMedia (const juce::ValueTree& tree, SceneMediaPool& pool);

// A copy of `tree` with every SOURCE reference replaced by the payload it
// names, marking the index used; "SCENE_ANCHORS" and "ANCHOR_MEDIA" children
// are copied as they stand. Invalid when a reference is not an integer, lies
// outside the pool's limit, names no payload, or sits beside its payload.
juce::ValueTree resolvePooledMedia (const juce::ValueTree& tree, SceneMediaPool& pool);

// Adds the two tables and pools the payloads of the tree and of every valid
// anchor; does nothing when no anchor is valid and the tree is not extended.
// On failure the tree is unchanged.
juce::Result writeSceneAnchors (juce::ValueTree& tree, const SceneAnchorTrees& anchors, const SceneAnchorNames& names);

// Checks the tables, restores every payload and hands back the anchors and
// their names; the tree loses its tables. A tree with neither table reads as
// ok and unchanged. On failure the tree is unchanged and the outputs empty.
juce::Result readSceneAnchors (juce::ValueTree& tree, SceneAnchorTrees& anchors, SceneAnchorNames& names);
} // namespace zunor
