#pragma once

#include "engine/RenderResult.h"

namespace zunor
{
// Where a source preview starts (0..1 of its length) and whether it loops;
// the audio thread reads them only through these.
inline float previewStartFraction (const RenderResult& preview) noexcept { return preview.previewStartFraction; }
inline bool previewLoops (const RenderResult& preview) noexcept { return preview.previewLoops; }
} // namespace zunor
