#pragma once

#include "engine/layer/LayerProcessor.h"
#include "settings/RenderSettings.h"

#include <cstddef>

namespace zunor
{
// Values a caller may put in place of the settings' for one call; 0 or less
// keeps the settings' `duration` and `renderTempoBpm`.
struct LayerTimingOverride
{
    double durationSeconds = 0.0;
    float tempoBpm = 0.0f;
};

// The layer's own length: from its start to its end (or the sound's end),
// at least 20 ms.
double layerSpanSeconds (const LayerSettings& layer, double durationSeconds) noexcept;

// `value` moved along the effect's curve by its modulation depth; the layer's
// curve stands in while the effect is linked.
float followEffectCurve (float value, const EffectSettings& effect, float position, const CurvePoints& layerCurve) noexcept;

// Turns one stereo sample of a layer's source into the layer's output: exit
// fade, curves and envelopes, pulse gate, tone filter, effects, resonator,
// echo, reverb, width, level, pan and meters. The processor must have been
// prepared and reset. Writes left and right to `out` and returns it; never
// allocates, locks or fails, and never writes a non-finite sample.
float* processLayerSample (LayerProcessor* processor,
                           float* out,
                           const float* input,
                           const RenderSettings& settings,
                           std::size_t layerIndex,
                           double timeSeconds,
                           bool release,
                           bool applyVolumeEnvelopes,
                           bool cyclic,
                           LayerTimingOverride timing,
                           float keyboardSemitones,
                           float cyclePosition) noexcept;
} // namespace zunor
