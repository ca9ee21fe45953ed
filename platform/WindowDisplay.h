#pragma once

namespace zunor::platform
{
// Whether the framework's window system reached a display (on Linux, an X
// server named by DISPLAY). Without one no window can be made, so a program
// that needs windows asks this first. Message thread.
bool hasWindowDisplay();
} // namespace zunor::platform
