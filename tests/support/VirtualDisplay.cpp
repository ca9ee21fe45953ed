/*
 * Runs Xvfb as a child process, learns its display number through a pipe and opens an Xlib
 * connection to it. The constructor takes these steps in order and, at the first that fails,
 * leaves a text in `failure` and no connection. The destructor closes the connection before it
 * ends and reaps the server, skipping whichever was never made.
 */
#include "support/VirtualDisplay.h"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace zunor::test
{
VirtualDisplay::VirtualDisplay()
{
    int ready[2];

    if (pipe (ready) != 0)
    {
        failure = "No pipe for the virtual display's number.";
        return;
    }

    // The server writes its display number to the pipe once it accepts
    // connections; -noreset keeps its atoms should every client go.
    const auto readyFd = std::to_string (ready[1]);
    std::vector<std::string> arguments { "Xvfb", "-displayfd", readyFd, "-nolisten", "tcp", "-noreset", "-screen", "0", "800x600x24" };
    // These pointers lead into the strings of `arguments`, which must not change until the spawn
    // is done.
    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addclose (&actions, ready[0]);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const auto spawned = posix_spawnp (&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // With this copy of the write end open, a server that dies early would not end the pipe, and
    // the loop below would sit out its whole timeout.
    close (ready[1]);

    if (spawned != 0)
    {
        close (ready[0]);
        failure = "Xvfb could not be started (is the xvfb package installed?).";
        return;
    }

    // Kept before the display number is known, so that the destructor also ends a server that
    // never reports one.
    serverPid = pid;
    std::string number;
    pollfd pending { ready[0], POLLIN, 0 };

    // The number can come in pieces: "9" and then "9\n" make ":99". The 20 seconds apply to each
    // wait, not to the loop as a whole.
    while (number.find ('\n') == std::string::npos && poll (&pending, 1, 20000) > 0)
    {
        char chunk[16];
        const auto got = read (ready[0], chunk, sizeof (chunk));

        if (got <= 0)
            break;

        number.append (chunk, static_cast<size_t> (got));
    }

    close (ready[0]);

    if (number.find ('\n') == std::string::npos)
    {
        failure = "Xvfb did not say which display it serves.";
        return;
    }

    const auto name = ":" + number.substr (0, number.find ('\n'));
    setenv ("DISPLAY", name.c_str(), 1);
    connection = XOpenDisplay (name.c_str());

    if (connection == nullptr)
    {
        failure = "The virtual display " + name + " refused a connection.";
        return;
    }

    XInternAtom (connection, "WM_PROTOCOLS", False);
    XInternAtom (connection, "WM_DELETE_WINDOW", False);
    XSync (connection, False);
}

VirtualDisplay::~VirtualDisplay()
{
    if (connection != nullptr)
        XCloseDisplay (connection);

    if (serverPid > 0)
    {
        kill (serverPid, SIGTERM);
        waitpid (serverPid, nullptr, 0);
    }
}

// Call this only while isRunning() holds, as it uses the connection unchecked.
void VirtualDisplay::requestClose (unsigned long window) const
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long> (XInternAtom (connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events that client selected.
    XSendEvent (connection, window, False, NoEventMask, &event);
    XSync (connection, False);
}
} // namespace zunor::test
