#pragma once

#include "settings/RenderSettings.h"

namespace zunor
{
// Seconds the shared returns keep sounding after the sound ends: 0 while the
// space is off or nothing sends to an enabled return, never above 32.
double sharedSpaceTailSeconds (const RenderSettings& settings) noexcept;
} // namespace zunor
