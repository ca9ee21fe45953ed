#pragma once

#include "storage/StorageManager.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

// The files of a managed or installed folder, walked within fixed bounds
// before it is copied, relocated or measured. Nothing on disk is changed.
namespace zunor
{
inline constexpr int inventoryFileLimit = 20000;
inline constexpr int inventoryFolderLimit = 20000;
inline constexpr juce::int64 inventoryByteLimit = 68719476736; // 64 GiB

struct Inventory
{
    struct Entry
    {
        juce::File file;
        juce::String relativePath; // from the walked folder, with "/" between names
        juce::int64 size = 0;
        juce::Time modified;
    };

    std::vector<Entry> entries;
    juce::int64 totalBytes = 0;
    int directoriesVisited = 0;
};

// Adds the files below `folder` to `out`. Refuses links anywhere below it and
// more than 20,000 files, 20,000 folders or 64 GiB; with requireManagedTypes
// also any file that is neither the owner marker nor of the kind's types
// ("vqcache" for the Render Cache, "json", "vqtx" and "vqcontent" otherwise).
// What was added before a failure stays in `out`.
juce::Result collectInventory (const juce::File& folder,
                               Inventory& out,
                               const std::atomic<bool>* cancel,
                               bool requireManagedTypes,
                               StorageManager::Kind kind);

// Whether two walks found the same files with the same sizes and times.
bool sameInventory (const Inventory& a, const Inventory& b);
} // namespace zunor
