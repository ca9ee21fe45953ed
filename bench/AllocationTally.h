#pragma once

#include <cstddef>

// Counts the heap allocations the calling thread makes while a tally lives:
// every malloc, calloc, realloc and aligned allocation, which covers
// operator new and the framework's heap blocks alike. Sanitizer builds keep
// their own allocator, and then nothing is counted.
namespace zunor::bench
{
class AllocationTally
{
public:
    AllocationTally() noexcept;
    ~AllocationTally();

    AllocationTally (const AllocationTally&) = delete;
    AllocationTally& operator= (const AllocationTally&) = delete;

    std::size_t allocations() const noexcept;

    // False when this build cannot count (a sanitizer owns the allocator).
    static bool counts() noexcept;

private:
    std::size_t start;
    bool wasArmed;
};
} // namespace zunor::bench
