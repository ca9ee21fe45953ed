/*
 * Checks the counter against real heap use: exact counts around one vector and one earlier
 * allocation, then forced failure.
 */
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST (AllocationCounter, CountsOnlyWhileArmed)
{
    // Allocated before the counter exists, so only its release below is counted.
    auto before = std::make_unique<int> (1);
    asm volatile ("" : : "g" (before.get()) : "memory");

    zunor::test::AllocationCounter counter;
    EXPECT_EQ (counter.allocations(), 0u);

    std::vector<int> values (16);
    asm volatile ("" : : "g" (values.data()) : "memory"); // keep clang from eliding the allocation
    EXPECT_EQ (counter.allocations(), 1u);

    before.reset();
    EXPECT_EQ (counter.frees(), 1u);
}

TEST (AllocationCounter, CanMakeAllocationsFail)
{
    zunor::test::AllocationCounter counter;
    counter.failAllocations (true);
    // The vector's allocation throws inside its constructor, so its body never gets further.
    EXPECT_THROW (
        {
            std::vector<int> values (64);
            asm volatile ("" : : "g" (values.data()) : "memory"); // keep clang from eliding the allocation
        },
        std::bad_alloc);
}
