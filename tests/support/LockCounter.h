#pragma once

#include <cstddef>

namespace zunor::test
{
// Counts mutex locks (std::mutex, juce::CriticalSection and anything else on
// pthread mutexes) taken by the current thread while armed, the way
// AllocationCounter counts allocations. Real-time paths must take none.
//
// The test program interposes pthread_mutex_lock and pthread_mutex_trylock
// for this. Under the thread sanitizer, which needs those calls itself, the
// counter is not available and always reads 0; isAvailable() says which.
class LockCounter
{
public:
    LockCounter();
    ~LockCounter();

    LockCounter (const LockCounter&) = delete;
    LockCounter& operator= (const LockCounter&) = delete;

    std::size_t locks() const noexcept;

    static bool isAvailable() noexcept;

private:
    std::size_t startCount;
    bool previouslyArmed;
};
} // namespace zunor::test
