// On a bare virtual display no window manager has made the window-manager
// atoms, and the framework only looks up those that already exist: a window
// would then list atom 0 among its protocols, which the server refuses. Test
// programs that open windows make them first, before any test runs, and keep
// the connection that made them, since the server forgets its atoms when its
// last client leaves.
// gtest first: Xlib defines None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
class VirtualDisplayAtoms final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        display = XOpenDisplay (nullptr);

        if (display == nullptr)
            return;

        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WORKAREA", "_NET_FRAME_EXTENTS" })
            XInternAtom (display, name, False);

        XSync (display, False);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

private:
    Display* display = nullptr;
};

[[maybe_unused]] auto* const atoms = ::testing::AddGlobalTestEnvironment (new VirtualDisplayAtoms());
} // namespace
