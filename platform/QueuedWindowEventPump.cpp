#include "platform/QueuedWindowEventPump.h"

#if JUCE_LINUX || JUCE_BSD
 // The framework's own X11 declarations (its window system and its loaded
 // Xlib functions) and its hook for running a descriptor's callback.
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
 #include <juce_gui_basics/juce_gui_basics.h>
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

namespace zunor::platform
{
QueuedWindowEventPump::QueuedWindowEventPump()
{
   #if JUCE_LINUX || JUCE_BSD
    startTimer (intervalMs);
   #endif
}

QueuedWindowEventPump::~QueuedWindowEventPump()
{
    stopTimer();
}

bool QueuedWindowEventPump::dispatchQueuedEvents()
{
    JUCE_ASSERT_MESSAGE_THREAD

   #if JUCE_LINUX || JUCE_BSD
    // Never opens a display: without the framework's window system there is
    // nothing of ours to hand events to.
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return false;

    auto* xlib = juce::X11Symbols::getInstance();
    int connection = -1;

    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;

        if (xlib->xEventsQueued (display, QueuedAlready) <= 0)
            return false;

        connection = xlib->xConnectionNumber (display);
    }

    // The handler the framework runs when the connection is readable; it
    // reads and dispatches until Xlib has nothing left.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
    return true;
   #else
    return false;
   #endif
}

void QueuedWindowEventPump::timerCallback()
{
    dispatchQueuedEvents();
}
} // namespace zunor::platform
