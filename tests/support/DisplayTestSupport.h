#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Shared by the tests that need an X display (they run under a virtual one).
namespace zunor::test
{
// Runs the message loop until the condition holds or the time, stretched by
// the sanitizer time scale, is up.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMilliseconds);
// Runs the message loop for that long, unstretched.
void pumpFor (int milliseconds);
} // namespace zunor::test
