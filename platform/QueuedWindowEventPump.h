#pragma once

#include <juce_events/juce_events.h>

namespace zunor::platform
{
// The framework's X11 loop reads the display's events only when poll() finds
// the connection readable. Every Xlib call that waits for a reply (XSync,
// XGetWindowAttributes, as the framework makes while showing or focusing a
// window) first moves whatever arrived meanwhile into Xlib's own queue, where
// poll() cannot see it: a close or a key press that lands then waits until
// something else comes in, on a quiet display for ever.
//
// While one of these lives, the message thread looks at Xlib's queue ten
// times a second and hands on whatever waits there. Such a stranded event is
// rare (on a busy display the next arrival wakes the loop and takes it along),
// so the look is kept seldom enough to stay lost among the framework's own
// wake-ups while idle. Whatever owns a window (the application, an editor)
// holds one for as long as it shows it. Message thread only; does nothing
// where there is no X display.
class QueuedWindowEventPump : private juce::Timer
{
public:
    QueuedWindowEventPump();
    ~QueuedWindowEventPump() override;

    // Hands the framework's X11 handler whatever Xlib has already queued.
    // Answers whether anything was waiting. Message thread.
    static bool dispatchQueuedEvents();

    // How often the queue is looked at.
    static constexpr int intervalMs = 100;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (QueuedWindowEventPump)
};
} // namespace zunor::platform
