// Waits for a viewable top-level window with the given title on the X display
// and asks it to close the way a window manager does (WM_DELETE_WINDOW), so a
// test can check that the program quits cleanly when its window is closed.
//
//     zunorium_close_window <title> <timeout seconds> [<go file>]
//
// With a go file it closes the window only once that file exists, so a test
// can look at the running program first.
//
// Exits 0 once the request was sent, 1 when no such window appeared in time,
// 2 when there is no display or the arguments are wrong.
//
// JUCE looks up the close-protocol atoms only if they already exist when it
// opens the display, which on a bare virtual display they don't until a window
// manager makes them. So this tool makes them first and prints "ready": start
// the program after that line.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace
{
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
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, children[i], &attributes) != 0
            && attributes.map_state == IsViewable
            && hasTitle (display, children[i], title))
            found = children[i];
        else
            found = findViewableWindow (display, children[i], title);
    }

    if (children != nullptr)
        XFree (children);

    return found;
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
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 && argc != 4)
    {
        std::fprintf (stderr, "usage: %s <title> <timeout seconds> [<go file>]\n", argv[0]);
        return 2;
    }

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "No X display to look for the window on.\n");
        return 2;
    }

    const auto protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const auto deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    XSync (display, False);
    std::printf ("ready\n");
    std::fflush (stdout);

    const std::string title = argv[1];
    const std::string goFile = argc == 4 ? argv[3] : "";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (std::atoi (argv[2]));
    int result = 1;

    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto go = goFile.empty() || std::filesystem::exists (goFile);

        if (const auto window = go ? findViewableWindow (display, DefaultRootWindow (display), title) : 0)
        {
            requestClose (display, window, protocols, deleteWindow);
            result = 0;
            break;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    }

    if (result != 0)
        std::fprintf (stderr, "No window titled \"%s\" appeared.\n", title.c_str());

    XCloseDisplay (display);
    return result;
}
