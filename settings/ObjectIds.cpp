#include "settings/ObjectIds.h"

#include <atomic>

namespace zunor
{
namespace
{
// The one mutable value shared by the whole process.
std::atomic<std::int64_t> sourceIdCounter { 1 };
} // namespace

std::int64_t nextSourceId() noexcept
{
    return sourceIdCounter.fetch_add (1, std::memory_order_relaxed);
}
} // namespace zunor
