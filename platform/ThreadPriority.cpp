#include "platform/ThreadPriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace zunor::platform
{
namespace
{
// Nice steps added, about as far below normal as a background thread goes.
constexpr int belowNormalSteps = 5;
constexpr int weakestNice = 19;
} // namespace

void lowerCurrentThreadPriority() noexcept
{
    // On Linux a thread id names the one thread, so only this thread moves.
    const auto thread = static_cast<id_t> (gettid());

    errno = 0;
    const auto current = getpriority (PRIO_PROCESS, thread);

    if (current == -1 && errno != 0)
        return;

    const auto lowered = current + belowNormalSteps < weakestNice ? current + belowNormalSteps : weakestNice;
    setpriority (PRIO_PROCESS, thread, lowered);
}
} // namespace zunor::platform
