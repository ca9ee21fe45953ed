#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST (AllocationCounter, CountsOnlyWhileArmed)
{
    auto before = std::make_unique<int> (1);

    zunor::test::AllocationCounter counter;
    EXPECT_EQ (counter.allocations(), 0u);

    std::vector<int> values (16);
    EXPECT_EQ (counter.allocations(), 1u);

    before.reset();
    EXPECT_EQ (counter.frees(), 1u);
}

TEST (AllocationCounter, CanMakeAllocationsFail)
{
    zunor::test::AllocationCounter counter;
    counter.failAllocations (true);
    EXPECT_THROW (std::vector<int> (64), std::bad_alloc);
}
