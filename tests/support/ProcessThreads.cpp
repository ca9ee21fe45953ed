/*
 * Reads the thread ids of this process from Linux's /proc and counts those absent from an earlier
 * set.
 */
#include "support/ProcessThreads.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace zunor::test
{
std::optional<std::set<long>> threadIdsOfThisProcess()
{
    std::error_code error;
    std::filesystem::directory_iterator tasks ("/proc/self/task", error);

    if (error)
        return std::nullopt;

    std::set<long> ids;

    for (const auto& task : tasks)
        ids.insert (std::stol (task.path().filename().string()));

    return ids;
}

long threadsStartedSince (const std::set<long>& before)
{
    long started = 0;

    // Before {10, 11} and now {11, 12} gives 1; where the listing fails, the empty set gives 0.
    for (const auto id : threadIdsOfThisProcess().value_or (std::set<long>()))
        if (before.count (id) == 0)
            ++started;

    return started;
}
} // namespace zunor::test
