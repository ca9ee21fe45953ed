// Waits for a viewable top-level window with the given title on the X display
// and asks it to close the way a window manager does (WM_DELETE_WINDOW), so a
// test can check that the program quits cleanly when its window is closed.
//
//     zunorium_close_window [--once] <title> <timeout seconds>
//     zunorium_close_window --wait <title> <count> <timeout seconds>
//     zunorium_close_window --absent <title> <seconds>
//     zunorium_close_window --key <title> <key name> <timeout seconds>
//     zunorium_close_window --titles
//
// --wait exits 0 once at least <count> such windows are viewable; --absent
// exits 0 when none appears for the whole time (1 when one does); --key gives
// the window the keyboard focus and presses and releases the key (an X key
// name such as Return or Escape) through the XTest extension; --titles prints
// the title of every viewable window, one a line.
//
// Prints "ready" once the display is prepared and "sent" with the first close
// request, which goes out as soon as the window maps. Then it sends the
// request again about once a second until the window is gone, so that a test
// measures how the program quits rather than whether one event got through;
// with --once it sends the one request and stops.
//
// Exits 0 once a request was sent (and, without --once, the window went or
// the time ran out), 1 when no such window appeared in time, 2 when there is
// no display or the arguments are wrong.
//
// JUCE looks up the close-protocol atoms only if they already exist when it
// opens the display, which on a bare virtual display they don't until a window
// manager makes them. So this tool makes them first: start the program only
// after "ready".

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

XErrorHandler defaultErrorHandler = nullptr;

// The framework makes and destroys windows of its own while it starts; one can
// vanish between listing it and asking about it. Such a request simply finds
// nothing; any other error is a real fault of this tool.
int ignoreVanishedWindows (Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow)
        return 0;

    return defaultErrorHandler (display, error);
}

// JUCE writes WM_NAME as UTF8_STRING, which XFetchName does not read; the raw
// bytes compare the same for either encoding.
bool hasTitle (Display* display, Window window, const std::string& title)
{
    XTextProperty name {};

    if (XGetTextProperty (display, window, &name, XA_WM_NAME) == 0 || name.value == nullptr)
        return false;

    const std::string text (reinterpret_cast<const char*> (name.value), name.nitems);
    XFree (name.value);
    return text == title;
}

bool isViewable (Display* display, Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

Window findViewableWindow (Display* display, Window parent, const std::string& title)
{
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, parent, &root, &parentOut, &children, &count) == 0)
        return 0;

    Window found = 0;

    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        if (isViewable (display, children[i]) && hasTitle (display, children[i], title))
            found = children[i];
        else
            found = findViewableWindow (display, children[i], title);
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

std::string titleOf (Display* display, Window window)
{
    XTextProperty name {};

    if (XGetTextProperty (display, window, &name, XA_WM_NAME) == 0 || name.value == nullptr)
        return {};

    std::string text (reinterpret_cast<const char*> (name.value), name.nitems);
    XFree (name.value);
    return text;
}

// Every viewable window under `parent` that carries a title, deepest last.
void collectViewable (Display* display, Window parent, std::vector<Window>& found)
{
    Window root = 0, parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, parent, &root, &parentOut, &children, &count) == 0)
        return;

    for (unsigned int i = 0; i < count; ++i)
    {
        if (isViewable (display, children[i]) && ! titleOf (display, children[i]).empty())
            found.push_back (children[i]);

        collectViewable (display, children[i], found);
    }

    if (children != nullptr)
        XFree (children);
}

int countViewable (Display* display, const std::string& title)
{
    std::vector<Window> windows;
    collectViewable (display, DefaultRootWindow (display), windows);
    return static_cast<int> (std::count_if (windows.begin(), windows.end(),
                                            [&] (Window w) { return titleOf (display, w) == title; }));
}

// Polls until `done` says so or the time runs out; answers what `done` said last.
template <typename Done>
bool pollUntil (Clock::time_point deadline, Done&& done)
{
    for (;;)
    {
        if (done())
            return true;

        if (Clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

int runQuery (Display* display, int argc, char** argv)
{
    const std::string mode = argv[1];

    if (mode == "--titles" && argc == 2)
    {
        std::vector<Window> windows;
        collectViewable (display, DefaultRootWindow (display), windows);

        for (auto window : windows)
            std::printf ("%s\n", titleOf (display, window).c_str());

        return 0;
    }

    if (mode == "--wait" && argc == 5)
    {
        const std::string title = argv[2];
        const auto count = std::atoi (argv[3]);
        const auto deadline = Clock::now() + std::chrono::seconds (std::atoi (argv[4]));
        return pollUntil (deadline, [&] { return countViewable (display, title) >= count; }) ? 0 : 1;
    }

    if (mode == "--absent" && argc == 4)
    {
        const std::string title = argv[2];
        const auto deadline = Clock::now() + std::chrono::seconds (std::atoi (argv[3]));
        return pollUntil (deadline, [&] { return countViewable (display, title) > 0; }) ? 1 : 0;
    }

    if (mode == "--key" && argc == 5)
    {
        const std::string title = argv[2];
        const auto deadline = Clock::now() + std::chrono::seconds (std::atoi (argv[4]));
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;

        if (! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
        {
            std::fprintf (stderr, "The display has no XTest extension.\n");
            return 2;
        }

        Window window = 0;
        pollUntil (deadline, [&] { return (window = findViewableWindow (display, DefaultRootWindow (display), title)) != 0; });

        const auto keysym = XStringToKeysym (argv[3]);

        if (window == 0 || keysym == NoSymbol)
            return 1;

        XSetInputFocus (display, window, RevertToParent, CurrentTime);
        XSync (display, False);
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        const auto code = XKeysymToKeycode (display, keysym);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        XSync (display, False);
        return 0;
    }

    std::fprintf (stderr, "unknown query %s\n", mode.c_str());
    return 2;
}

void requestClose (Display* display, Window window, Atom protocols, Atom deleteWindow)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long> (deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
}

// Waits until an event arrives or `until` passes.
void waitForEvents (Display* display, Clock::time_point until)
{
    if (XPending (display) > 0)
        return;

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (until - Clock::now()).count();
    pollfd connection { ConnectionNumber (display), POLLIN, 0 };
    poll (&connection, 1, static_cast<int> (left > 0 ? left : 0));
}

// Reads what came in: a window mapped (a candidate, returned when it carries
// the title) and whether `watched` was unmapped or destroyed.
Window drainEvents (Display* display, const std::string& title, Window watched, bool& watchedGone)
{
    Window mapped = 0;

    while (XPending (display) > 0)
    {
        XEvent event {};
        XNextEvent (display, &event);

        if (event.type == MapNotify && mapped == 0 && hasTitle (display, event.xmap.window, title))
            mapped = event.xmap.window;
        else if (event.type == UnmapNotify && event.xunmap.window == watched)
            watchedGone = true;
        else if (event.type == DestroyNotify && event.xdestroywindow.window == watched)
            watchedGone = true;
    }

    return mapped;
}
} // namespace

int main (int argc, char** argv)
{
    const bool once = argc == 4 && std::strcmp (argv[1], "--once") == 0;
    const bool query = argc >= 2 && std::strncmp (argv[1], "--", 2) == 0 && ! once;

    if (query)
    {
        auto* display = XOpenDisplay (nullptr);

        if (display == nullptr)
        {
            std::fprintf (stderr, "No X display to look for the window on.\n");
            return 2;
        }

        defaultErrorHandler = XSetErrorHandler (ignoreVanishedWindows);
        const auto status = runQuery (display, argc, argv);
        XCloseDisplay (display);
        return status;
    }

    if (argc != 3 && ! once)
    {
        std::fprintf (stderr, "usage: %s [--once] <title> <timeout seconds>\n", argv[0]);
        return 2;
    }

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "No X display to look for the window on.\n");
        return 2;
    }

    defaultErrorHandler = XSetErrorHandler (ignoreVanishedWindows);

    const std::string title = argv[once ? 2 : 1];
    const auto deadline = Clock::now() + std::chrono::seconds (std::atoi (argv[once ? 3 : 2]));
    const auto protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const auto deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);

    // Top-level windows are children of the root: their maps, unmaps and
    // destructions come here as they happen.
    XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
    XSync (display, False);
    std::printf ("ready\n");
    std::fflush (stdout);

    Window window = 0;
    bool gone = false;
    auto nextLook = Clock::now();

    while (window == 0 && Clock::now() < deadline)
    {
        waitForEvents (display, std::min (nextLook, deadline));
        window = drainEvents (display, title, 0, gone);

        // A window that mapped before this tool listened is found by looking.
        if (window == 0 && Clock::now() >= nextLook)
        {
            window = findViewableWindow (display, DefaultRootWindow (display), title);
            nextLook = Clock::now() + std::chrono::milliseconds (200);
        }
    }

    if (window == 0)
    {
        std::fprintf (stderr, "No window titled \"%s\" appeared.\n", title.c_str());
        XCloseDisplay (display);
        return 1;
    }

    requestClose (display, window, protocols, deleteWindow);
    std::printf ("sent\n");
    std::fflush (stdout);

    auto nextRequest = Clock::now() + std::chrono::seconds (1);

    while (! once && ! gone && Clock::now() < deadline)
    {
        waitForEvents (display, std::min (nextRequest, deadline));
        drainEvents (display, title, window, gone);

        if (! gone && Clock::now() >= nextRequest)
        {
            gone = ! isViewable (display, window);

            if (! gone)
                requestClose (display, window, protocols, deleteWindow);

            nextRequest = Clock::now() + std::chrono::seconds (1);
        }
    }

    XCloseDisplay (display);
    return 0;
}
