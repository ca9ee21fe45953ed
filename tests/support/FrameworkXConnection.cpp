/*
 * Works on the display connection JUCE already holds and calls Xlib through JUCE's own symbol
 * table, so a test here acts on the same event queue and socket that the framework uses.
 */
#include "support/FrameworkXConnection.h"

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <poll.h>

namespace zunor::test::frameworkX
{
namespace
{
::Display* display()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}
} // namespace

void roundTrip()
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xSync (display(), False);
}

int queuedEvents()
{
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // QueuedAlready counts without reading the socket, so asking leaves the answer of
    // hasUnreadBytes() as it was.
    return juce::X11Symbols::getInstance()->xEventsQueued (display(), QueuedAlready);
}

bool hasUnreadBytes()
{
    // The zero timeout makes poll answer at once.
    pollfd connection { juce::X11Symbols::getInstance()->xConnectionNumber (display()), POLLIN, 0 };
    return poll (&connection, 1, 0) > 0;
}
} // namespace zunor::test::frameworkX
