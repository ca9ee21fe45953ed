#include "storage/UpdateService.h"

#include <mutex>

namespace zunor::updates
{
namespace
{
// The longest the last holder waits for the thread to leave its loop.
constexpr int threadStopTimeoutMs = 12000;
} // namespace

UpdateService::UpdateService() : juce::Thread ("Zunor updates")
{
}

UpdateService::~UpdateService()
{
    signalThreadShouldExit();
    notify();
    stopThread (threadStopTimeoutMs);
}

void UpdateService::ensureStarted()
{
    auto expected = false;

    if (! started.compare_exchange_strong (expected, true))
        return;

    if (! startThread (juce::Thread::Priority::low))
        started = false;
}

void UpdateService::run()
{
    while (! threadShouldExit())
        wait (-1);
}

std::shared_ptr<UpdateService> sharedUpdateService()
{
    static std::mutex lock;
    static std::weak_ptr<UpdateService> cache;

    const std::scoped_lock sl (lock);

    if (auto live = cache.lock())
        return live;

    auto service = std::make_shared<UpdateService>();
    cache = service;
    return service;
}
} // namespace zunor::updates
