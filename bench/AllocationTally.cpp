/*
 * Replaces the C allocation functions with versions that raise a per-thread counter while a tally
 * is armed and then forward to glibc. An AllocationTally arms its thread, remembers the counter as
 * its start and reports the difference. The preprocessor tests settle first whether the
 * replacements are compiled in; without them a tally stays at zero.
 */
#include "AllocationTally.h"

#include <cerrno>
#include <cstdlib>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUNOR_BENCH_COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZUNOR_BENCH_COUNTS_ALLOCATIONS 0
#endif
#endif

#if ! defined(ZUNOR_BENCH_COUNTS_ALLOCATIONS) && defined(__GLIBC__)
// __GLIBC__ comes from the C library's own headers, so this test has to stand after the includes.
#define ZUNOR_BENCH_COUNTS_ALLOCATIONS 1
#endif

#ifndef ZUNOR_BENCH_COUNTS_ALLOCATIONS
#define ZUNOR_BENCH_COUNTS_ALLOCATIONS 0
#endif

namespace
{
thread_local bool armed = false;
// Kept per thread, so allocations on other threads are not counted, and a tally has to be read and
// destroyed on the thread that made it.
thread_local std::size_t counted = 0;

inline void note() noexcept
{
    if (armed)
        ++counted;
}
} // namespace

#if ZUNOR_BENCH_COUNTS_ALLOCATIONS
// The program's own allocation entry points, each counting and then handing
// the call to the C library's allocator, which every free goes back to.
extern "C"
{
void* __libc_malloc (std::size_t size) noexcept;
void* __libc_calloc (std::size_t count, std::size_t size) noexcept;
void* __libc_realloc (void* block, std::size_t size) noexcept;
void* __libc_memalign (std::size_t alignment, std::size_t size) noexcept;
void __libc_free (void* block) noexcept;

void* malloc (std::size_t size) noexcept
{
    note();
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    note();
    return __libc_calloc (count, size);
}

void* realloc (void* block, std::size_t size) noexcept
{
    note();
    return __libc_realloc (block, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    note();
    return __libc_memalign (alignment, size);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    note();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** block, std::size_t alignment, std::size_t size) noexcept
{
    // A power of two and a multiple of the pointer size, as the C library asks.
    if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;

    // Counted only after the alignment check, so a refused request such as alignment 24 (24 & 23 =
    // 16, not 0) adds nothing.
    note();
    auto* made = __libc_memalign (alignment, size);

    if (made == nullptr)
        return ENOMEM;

    *block = made;
    return 0;
}

void free (void* block) noexcept
{
    __libc_free (block);
}
}
#endif

namespace zunor::bench
{
AllocationTally::AllocationTally() noexcept : start (counted), wasArmed (armed)
{
    armed = true;
}

AllocationTally::~AllocationTally()
{
    // Restoring the earlier state instead of false lets tallies nest: after 2 allocations in the
    // outer one and 3 more in an inner one, the inner reports 3 and the outer 5.
    armed = wasArmed;
}

std::size_t AllocationTally::allocations() const noexcept
{
    return counted - start;
}

bool AllocationTally::counts() noexcept
{
    return ZUNOR_BENCH_COUNTS_ALLOCATIONS != 0;
}
} // namespace zunor::bench
