/*
 * Starts a shell with posix_spawn and later kills and reaps it; a flag set only on a successful
 * start makes a repeated end() harmless.
 */
#include "support/OtherProcess.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zunor::test
{
OtherProcess::OtherProcess (const std::string& script, const std::string& argument)
{
    // The "sh" after the script becomes `$0`, which puts `argument` in `$1`.
    const char* arguments[] = { "sh", "-c", script.c_str(), "sh", argument.c_str(), nullptr };
    pid_t spawned = -1;

    if (::posix_spawn (&spawned, "/bin/sh", nullptr, nullptr, const_cast<char* const*> (arguments), environ) == 0)
    {
        process = spawned;
        running = true;
    }
}

OtherProcess::~OtherProcess()
{
    end();
}

void OtherProcess::end()
{
    if (! running)
        return;

    ::kill (process, SIGKILL);
    int status = 0;

    // A signal handler can cut the wait short with EINTR; giving up then would leave a zombie.
    while (::waitpid (process, &status, 0) < 0 && errno == EINTR)
    {
    }

    running = false;
}
} // namespace zunor::test
