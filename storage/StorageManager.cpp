#include "storage/StorageManager.h"

namespace zunor
{
juce::Result storageCancelledResult()
{
    return juce::Result::fail ("Storage operation cancelled; original data and configured location retained.");
}

StorageManager StorageManager::createDefault()
{
    // No locations file is read yet, so the render cache stays switched off.
    return StorageManager {};
}
} // namespace zunor
