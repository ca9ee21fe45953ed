#include "platform/ThreadPriority.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace
{
int ownNice()
{
    errno = 0;
    return getpriority (PRIO_PROCESS, static_cast<id_t> (gettid()));
}

// The nice value of a new thread before and after it lowers itself.
std::pair<int, int> lowerInNewThread (int startNice)
{
    std::pair<int, int> seen;

    std::thread ([&seen, startNice]
    {
        setpriority (PRIO_PROCESS, static_cast<id_t> (gettid()), startNice);
        seen.first = ownNice();
        zunor::platform::lowerCurrentThreadPriority();
        seen.second = ownNice();
    }).join();

    return seen;
}
} // namespace

TEST (ThreadPriority, LowersOnlyTheCallingThreadAndStopsAtTheWeakestNice)
{
    const auto before = ownNice();

    const auto [start, lowered] = lowerInNewThread (before);
    EXPECT_EQ (start, before);
    EXPECT_LE (lowered, 19);

    // A test run that is already at the weakest nice has no lower to go.
    if (start < 19)
        EXPECT_GT (lowered, start);
    EXPECT_EQ (ownNice(), before);

    const auto [weakest, still] = lowerInNewThread (19);
    EXPECT_EQ (weakest, 19);
    EXPECT_EQ (still, 19);
}
