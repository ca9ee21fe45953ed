#pragma once

#include "settings/RenderSettings.h"

namespace zunor
{
// The repair every settings record gets before it is committed, read back
// from a project or rendered: each value in its range (non-finite values take
// their fallback), the render rate 48 kHz, the live-source version 1, every
// curve clean, layer times within the duration, trim end not before trim
// start. Unlike sanitiseSettingsForRender it keeps the meaning of an empty
// curve: a linked lane without points still follows its layer's curve.
// Allocates (curve copies); not for the audio thread.
RenderSettings sanitiseRenderSettings (const RenderSettings& settings);

// An unlinked lane without points takes a copy of `fallback` (the curve it
// would otherwise follow), a linked one stays without; the points are then
// cleaned and thinned to 256 keeping the first and the last.
void sanitiseModulationLane (CurveLane& lane, const CurvePoints& fallback);
void sanitiseModulationLane (EffectSettings& effect, const CurvePoints& fallback);
} // namespace zunor
