#include "storage/StorageManager.h"

namespace zunor
{
StorageManager StorageManager::createDefault()
{
    // No locations file is read yet, so the render cache stays switched off.
    return StorageManager {};
}
} // namespace zunor
