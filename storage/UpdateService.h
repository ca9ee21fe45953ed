#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace zunor::updates
{
// The process-wide update service: one background thread shared by every
// processor of the process, started on first use and ended with the service.
class UpdateService : public juce::Thread
{
public:
    UpdateService();
    ~UpdateService() override;

    // Starts the thread on the first call; later calls do nothing. A start
    // that fails leaves the service unstarted, so the next call tries again.
    void ensureStarted();

private:
    void run() override;

    std::atomic<bool> started { false };

    JUCE_DECLARE_NON_COPYABLE (UpdateService)
};

// The live service of this process, or a new one when none is alive. Every
// holder shares it; it ends when the last holder lets go.
std::shared_ptr<UpdateService> sharedUpdateService();
} // namespace zunor::updates
