#pragma once

#include "settings/ShepardScene.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace zunor
{
// A Vedazar undo or redo list, oldest first. Entries are the scenes that were
// current before a change, shared rather than copied.
using ShepardSceneHistory = std::vector<std::shared_ptr<const ShepardScene>>;

inline constexpr std::size_t shepardHistoryEntryLimit = 24;
inline constexpr std::uint64_t shepardHistoryMediaBudget = 0x10000000; // 256 MiB

// Adds up the media of scenes, each object once however many scenes share
// it: decoded source audio, prepared textures and encoded source data.
struct MediaByteCounter
{
    std::unordered_set<const void*> audio;
    std::unordered_set<const void*> textures;
    std::unordered_set<const void*> data;
    std::uint64_t total = 0;

    // Marks the scene's media as seen; with `count`, objects not seen before
    // add their bytes to the total.
    void add (const ShepardScene& scene, bool count);
};

// Bytes of the media that only the two lists keep: what the current scene
// (may be null) uses counts nothing, shared objects count once.
std::uint64_t measureShepardHistoryMedia (const ShepardScene* current, const ShepardSceneHistory& undo,
                                          const ShepardSceneHistory& redo);

// Keeps each list within the entry limit, then drops oldest entries, the undo
// list's first, while the media exceed the budget. Each list keeps its newest
// entry whatever the budget.
void trimShepardHistory (const ShepardScene* current, ShepardSceneHistory& undo, ShepardSceneHistory& redo,
                         std::uint64_t budget);
} // namespace zunor
