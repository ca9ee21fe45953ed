#pragma once

#include "storage/StorageInventory.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace zunor
{
// Copies every entry of `inventory` to destination/relativePath, then reads
// every copy back and compares its SHA-256 with its source's. Progress runs
// 0 to 0.6 while copying and 0.6 to 0.99 while verifying; the caller reports
// the final 1. Sources are only read, and nothing is deleted: on failure the
// caller removes the destination, its own staging folder.
juce::Result copyVerified (const Inventory& inventory,
                           const juce::File& destination,
                           const std::atomic<bool>* cancel,
                           std::function<void (float)> progress);
} // namespace zunor
