#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zunor::test
{
// Polls `condition` every 5 ms; false when it is still false after `limit`.
bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit);

// This test program started again as a second process that runs one test,
// usually a disabled one that skips in an ordinary run, with extra
// environment variables. A `launcher` (such as setpriv with its arguments)
// runs the program in its place. Its output goes to `log`. A child still
// running when this goes is killed.
class ChildTestProcess
{
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    ChildTestProcess (const std::string& testName,
                      const Environment& extraEnvironment,
                      const juce::File& log,
                      const std::vector<std::string>& launcher = {});
    ~ChildTestProcess();

    ChildTestProcess (const ChildTestProcess&) = delete;
    ChildTestProcess& operator= (const ChildTestProcess&) = delete;

    bool started() const noexcept { return pid > 0 || exited; }
    bool hasExited();
    void kill();

    // True when the child ended by itself within `limit`, with success.
    bool finishedCleanly (std::chrono::milliseconds limit);

    juce::String output() const { return log.loadFileAsString(); }

private:
    juce::File log;
    pid_t pid = -1;
    int status = -1;
    bool exited = false;
};
} // namespace zunor::test
