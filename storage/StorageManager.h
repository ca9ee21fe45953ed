#pragma once

#include <juce_core/juce_core.h>

namespace zunor
{
// The one answer of every storage operation that noticed its cancel flag.
juce::Result storageCancelledResult();

// Where the managed Optional Content and Render Cache live, and whether
// finished renders are cached. A copyable value; each instance is used by one
// thread at a time.
class StorageManager
{
public:
    // A manager for the default locations under the application-data root.
    static StorageManager createDefault();

    bool isRenderCacheEnabled() const noexcept { return cacheEnabled; }

private:
    StorageManager() = default;

    bool cacheEnabled = false;
};
} // namespace zunor
