#pragma once

#include <string>

typedef struct _XDisplay Display;

namespace zunor::test
{
// A private X server (Xvfb) for tests that show windows, started on a display
// number of its own and pointed to by DISPLAY for as long as this lives. It
// also holds one connection of its own, as a window manager would: made
// before any program opens the display, it creates the atoms of the close
// protocol (the framework only looks them up), and it can send requests to
// the program's windows.
class VirtualDisplay
{
public:
    // Starts the server; isRunning() says whether that worked, and if not,
    // problem() why.
    VirtualDisplay();
    ~VirtualDisplay();

    VirtualDisplay (const VirtualDisplay&) = delete;
    VirtualDisplay& operator= (const VirtualDisplay&) = delete;

    bool isRunning() const noexcept { return connection != nullptr; }
    const std::string& problem() const noexcept { return failure; }

    // The connection this holds: any test may send through it.
    Display* windowManager() const noexcept { return connection; }

    // Asks `window` to close as a window manager does (WM_DELETE_WINDOW) and
    // waits until the server has passed the request on.
    void requestClose (unsigned long window) const;

private:
    int serverPid = -1;
    Display* connection = nullptr;
    std::string failure;
};
} // namespace zunor::test
