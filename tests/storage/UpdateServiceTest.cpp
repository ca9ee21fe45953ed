#include "storage/UpdateService.h"

#include "support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace
{
// The framework's threads are detached: the system thread may outlive the
// join by a moment.
long threadsLeftAfterSettling (const std::set<long>& before)
{
    for (int i = 0; i < 500 && zunor::test::threadsStartedSince (before) != 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    return zunor::test::threadsStartedSince (before);
}
} // namespace

TEST (UpdateService, ProcessSharesOneServiceWhileAnyHolderLives)
{
    auto first = zunor::updates::sharedUpdateService();
    auto second = zunor::updates::sharedUpdateService();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first, second);

    const std::weak_ptr<zunor::updates::UpdateService> watched = first;
    first.reset();
    EXPECT_FALSE (watched.expired());
    EXPECT_EQ (zunor::updates::sharedUpdateService(), second);

    second.reset();
    EXPECT_TRUE (watched.expired());

    const auto fresh = zunor::updates::sharedUpdateService();
    ASSERT_NE (fresh, nullptr);
    EXPECT_TRUE (watched.expired());
    EXPECT_EQ (zunor::updates::sharedUpdateService(), fresh);
}

TEST (UpdateService, StartsOneThreadOnceAndJoinsItWhenDestroyed)
{
    if (! zunor::test::threadIdsOfThisProcess().has_value())
        GTEST_SKIP() << "The system lists no threads of this process.";

    // The thread sanitizer's runtime starts a helper thread of its own with
    // the first thread of the process; one started and joined here first
    // keeps it out of what the service is held to.
    std::thread ([] {}).join();
    const auto before = zunor::test::threadIdsOfThisProcess().value_or (std::set<long>());

    auto service = std::make_unique<zunor::updates::UpdateService>();
    EXPECT_FALSE (service->isThreadRunning());

    service->ensureStarted();
    ASSERT_TRUE (service->isThreadRunning());
    const auto threadId = service->getThreadId();

    service->ensureStarted();
    EXPECT_TRUE (service->isThreadRunning());
    EXPECT_EQ (service->getThreadId(), threadId);
    EXPECT_EQ (zunor::test::threadsStartedSince (before), 1);

    service.reset();
    EXPECT_EQ (threadsLeftAfterSettling (before), 0);
}
