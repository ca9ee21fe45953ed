#pragma once

#include "support/VirtualDisplay.h"

namespace zunor::test
{
// The private display the display tests' program runs on, started before any
// test and kept until the framework has shut down.
VirtualDisplay& virtualDisplay();
} // namespace zunor::test
