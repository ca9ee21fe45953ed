#pragma once

#include <atomic>

namespace zunor
{
// Whether an optional cancel flag has been raised; without a flag nothing is
// ever cancelled.
inline bool isFlagSet (const std::atomic<bool>* flag) noexcept
{
    return flag != nullptr && flag->load();
}
} // namespace zunor
