/*
 * Replaces the program's global operator new and delete with versions over malloc and free that
 * keep per-thread tallies while armed. An AllocationCounter arms its thread and notes the tallies
 * at its start, and its results are the differences since then.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Thread-local, so allocations on other threads neither show up in a test's counts nor fail with
// it.
thread_local bool armed = false;
thread_local bool failing = false;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t freeCount = 0;

void release (void* p) noexcept
{
    // Deleting a null pointer is allowed and frees nothing, so it is not counted.
    if (armed && p != nullptr)
        ++freeCount;

    std::free (p);
}

void* allocate (std::size_t size)
{
    if (armed)
    {
        // Counted before the failure below, so a refused allocation counts too.
        ++allocationCount;

        if (failing)
            throw std::bad_alloc();
    }

    // malloc may answer null for size 0, which would be mistaken for exhausted memory.
    if (size == 0)
        size = 1;

    if (auto* p = std::malloc (size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (armed)
    {
        ++allocationCount;

        if (failing)
            throw std::bad_alloc();
    }

    auto align = static_cast<std::size_t> (alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at alignment
    // 64 become 128, and 0 bytes become 64.
    auto rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;

    if (auto* p = std::aligned_alloc (align, rounded))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // A failure, forced or real, must become null here, since an exception leaving a noexcept
    // function ends the program.
    try { return allocate (size); } catch (...) { return nullptr; }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}

// Memory from malloc and aligned_alloc both goes back through free, so every form of delete can
// share release.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace zunor::test
{
AllocationCounter::AllocationCounter()
    : startCount (allocationCount), startFrees (freeCount), previouslyArmed (armed)
{
    armed = true;
}

AllocationCounter::~AllocationCounter()
{
    // Restores rather than clears, so an outer counter goes on counting after a nested one ends.
    armed = previouslyArmed;
    failing = false;
}

std::size_t AllocationCounter::allocations() const noexcept
{
    return allocationCount - startCount;
}

std::size_t AllocationCounter::frees() const noexcept
{
    return freeCount - startFrees;
}

void AllocationCounter::failAllocations (bool shouldFail) noexcept
{
    failing = shouldFail;
}
} // namespace zunor::test
