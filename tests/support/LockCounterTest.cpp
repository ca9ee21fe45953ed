/*
 * Checks that a counter sees the locks of its own thread made during its lifetime, and neither
 * earlier ones nor those of another thread.
 */
#include "support/LockCounter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

TEST (LockCounter, CountsLocksOfThisThreadOnlyWhileArmed)
{
    if (! zunor::test::LockCounter::isAvailable())
        GTEST_SKIP() << "Locks are not counted under the thread sanitizer.";

    std::mutex mutex;
    juce::CriticalSection section;
    // Locked before the counter exists, so it must not show in the count.
    mutex.lock();
    mutex.unlock();

    zunor::test::LockCounter counter;
    EXPECT_EQ (counter.locks(), 0u);

    {
        const std::lock_guard lock (mutex);
    }

    {
        const juce::ScopedLock lock (section);
    }

    EXPECT_TRUE (mutex.try_lock());
    mutex.unlock();
    // One each for the lock_guard, the ScopedLock and try_lock; unlocking adds nothing.
    EXPECT_EQ (counter.locks(), 3u);

    // The new thread starts with its own flag down.
    std::thread ([&mutex] { const std::lock_guard lock (mutex); }).join();
    EXPECT_EQ (counter.locks(), 3u);
}
