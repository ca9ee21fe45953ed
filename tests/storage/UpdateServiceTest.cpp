#include "storage/UpdateService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace
{
// Threads of this process as the kernel lists them; -1 where it doesn't.
std::ptrdiff_t osThreadCount()
{
    std::error_code error;
    std::filesystem::directory_iterator tasks ("/proc/self/task", error);
    return error ? -1 : std::distance (tasks, std::filesystem::directory_iterator());
}

// The framework's threads are detached: the system thread may outlive the
// join by a moment.
std::ptrdiff_t osThreadCountAfterSettling (std::ptrdiff_t expected)
{
    for (int i = 0; i < 500 && osThreadCount() != expected; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    return osThreadCount();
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
    const auto before = osThreadCount();
    if (before < 0)
        GTEST_SKIP() << "The system lists no threads of this process.";

    auto service = std::make_unique<zunor::updates::UpdateService>();
    EXPECT_FALSE (service->isThreadRunning());

    service->ensureStarted();
    ASSERT_TRUE (service->isThreadRunning());
    const auto threadId = service->getThreadId();

    service->ensureStarted();
    EXPECT_TRUE (service->isThreadRunning());
    EXPECT_EQ (service->getThreadId(), threadId);
    EXPECT_EQ (osThreadCount(), before + 1);

    service.reset();
    EXPECT_EQ (osThreadCountAfterSettling (before), before);
}
