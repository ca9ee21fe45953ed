#pragma once

#include "engine/RenderResult.h"

namespace zunor
{
// Where a source preview starts (0..1 of its length) and whether it loops.
// The render record has no fields for them, so every preview starts at its
// beginning and plays once; these are the only places that read them.
inline float previewStartFraction (const RenderResult&) noexcept { return 0.0f; }
inline bool previewLoops (const RenderResult&) noexcept { return false; }
} // namespace zunor
