#pragma once

#include <string>

namespace zunor::test
{
// A process beside the test's own: a shell that runs `script` with `$1` set to
// `argument`. Ended (killed, as a crash or a user would end it, and reaped)
// by end() or when this goes. The script learns its id as `$$` and keeps it
// when it ends with `exec`.
class OtherProcess
{
public:
    OtherProcess (const std::string& script, const std::string& argument);
    ~OtherProcess();

    OtherProcess (const OtherProcess&) = delete;
    OtherProcess& operator= (const OtherProcess&) = delete;

    // Whether the shell started; its id, -1 if it did not.
    bool started() const noexcept { return process > 0; }
    int id() const noexcept { return process; }

    // Kills the process and waits until it is gone; its id then names no
    // running process.
    void end();

private:
    int process = -1;
    bool running = false;
};
} // namespace zunor::test
