#pragma once

// The framework's own connection to the X display, for tests that must put it
// into a given state. Message thread, after the framework has shown a window.
namespace zunor::test::frameworkX
{
// Makes the connection wait for a reply, as many of the framework's calls do:
// Xlib reads every event that arrived before the reply into its own queue.
void roundTrip();

// How many events Xlib holds read and not yet handled.
int queuedEvents();

// Whether the connection has unread bytes, which is what wakes the
// framework's loop.
bool hasUnreadBytes();
} // namespace zunor::test::frameworkX
