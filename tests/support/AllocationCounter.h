#pragma once

#include <cstddef>

namespace zunor::test
{
// Counts calls of the global operator new and operator delete on the current
// thread while armed. Real-time code paths are tested by arming a counter
// around them: they may neither allocate nor free.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    std::size_t allocations() const noexcept;
    std::size_t frees() const noexcept;

    // Makes every armed allocation on this thread throw std::bad_alloc,
    // to test how code behaves when memory runs out.
    void failAllocations (bool shouldFail) noexcept;

private:
    std::size_t startCount;
    std::size_t startFrees;
    bool previouslyArmed;
};
} // namespace zunor::test
