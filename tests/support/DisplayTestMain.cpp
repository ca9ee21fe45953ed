#include "support/DisplayTestMain.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <X11/Xlib.h> // last: its macros (None, Bool, Status) would break the headers above

namespace zunor::test
{
namespace
{
VirtualDisplay* processDisplay = nullptr;

// The framework asks about properties a window manager would make (on a bare
// display they are missing); a host, like the framework's own application
// start, keeps such errors from ending the program.
int ignoreXErrors (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

VirtualDisplay& virtualDisplay()
{
    return *processDisplay;
}
} // namespace zunor::test

// The display tests share one private server and one framework start for the
// whole program: the framework opens the display once and keeps it until it
// shuts down, which must come before the server goes.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    if (testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    // What the framework's application start does before it opens a display.
    XInitThreads();
    XSetErrorHandler (zunor::test::ignoreXErrors);

    zunor::test::VirtualDisplay display;

    if (! display.isRunning())
    {
        std::fprintf (stderr, "%s\n", display.problem().c_str());
        return 1;
    }

    zunor::test::processDisplay = &display;
    int result = 0;

    {
        const juce::ScopedJuceInitialiser_GUI framework;
        result = RUN_ALL_TESTS();
    }

    zunor::test::processDisplay = nullptr;
    return result;
}
