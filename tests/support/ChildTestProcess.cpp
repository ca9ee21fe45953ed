/*
 * Starts this test executable again through posix_spawn with a filtered environment and its output
 * sent to a log, then polls, reaps or kills it. The pid is positive only while a child is still to
 * be reaped, and the other methods rely on that.
 */
#include "support/ChildTestProcess.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace zunor::test
{
namespace
{
// The pointers lead into the strings themselves, so the vector must outlive them and stay
// unchanged. The closing null marks the end for the spawn call.
std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (auto& s : strings)
        pointers.push_back (s.data());

    pointers.push_back (nullptr);
    return pointers;
}
} // namespace

bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    // The condition is tested before the clock, so it is asked at least once even with a limit of
    // zero.
    for (const auto end = std::chrono::steady_clock::now() + limit; ! condition();)
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return true;
}

ChildTestProcess::ChildTestProcess (const std::string& testName,
                                    const Environment& extraEnvironment,
                                    const juce::File& logToUse,
                                    const std::vector<std::string>& launcher)
    : log (logToUse)
{
    std::vector<std::string> environment;

    // Without the parent's test flags: a shard or output setting would keep
    // the child from running its one test or overwrite the parent's report.
    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string_view variable (*entry);
        const auto replaced = std::any_of (extraEnvironment.begin(), extraEnvironment.end(), [&] (const auto& extra) {
            // The equals sign keeps an extra variable A from also removing an inherited AB.
            return variable.rfind (extra.first + "=", 0) == 0;
        });

        if (variable.rfind ("GTEST_", 0) != 0 && ! replaced)
            environment.emplace_back (variable);
    }

    for (const auto& [name, value] : extraEnvironment)
        environment.push_back (name + "=" + value);

    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::vector<std::string> arguments (launcher);
    // With a launcher its words come first and the program becomes its argument; without one the
    // program is itself the front entry that gets spawned.
    arguments.push_back (program);
    arguments.push_back ("--gtest_filter=" + testName);
    arguments.push_back ("--gtest_also_run_disabled_tests");

    // Taken only once both lists are complete, as a later push_back could move the strings.
    auto argv = pointersTo (arguments);
    auto envp = pointersTo (environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Must follow the opening of the log, so that stderr joins stdout there.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    if (posix_spawnp (&pid, arguments.front().c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
}

ChildTestProcess::~ChildTestProcess()
{
    kill();
}

bool ChildTestProcess::hasExited()
{
    if (pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
    {
        // Once reaped, the number may be given to another process, so it must not be waited for or
        // signalled again.
        pid = -1;
        exited = true;
    }

    // Also true for a child that was killed or never started; exited tells those apart.
    return pid <= 0;
}

void ChildTestProcess::kill()
{
    if (pid <= 0)
        return;

    ::kill (pid, SIGKILL);
    ::waitpid (pid, &status, 0);
    pid = -1;
}

bool ChildTestProcess::finishedCleanly (std::chrono::milliseconds limit)
{
    if (! waitUntil ([this] { return hasExited(); }, limit))
        return false;

    // The status means something only when the child was reaped by hasExited.
    return exited && WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace zunor::test
