/*
 * Swaps in an Xlib error handler that ignores errors, then restores the previous one.
 */
#include "platform/X11ErrorGuard.h"

#include <X11/Xlib.h>

namespace
{
int ignoreError (Display*, XErrorEvent*) { return 0; }
} // namespace

void runIgnoringX11Errors (const std::function<void()>& action)
{
    const auto previous = XSetErrorHandler (ignoreError);
    action();
    XSetErrorHandler (previous);
}
