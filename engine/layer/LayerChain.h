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

// Most frames processLayerRun takes in one piece; longer runs go in pieces.
inline constexpr std::size_t layerRunPiece = 64;

// processLayerSample for `frames` consecutive frames, giving bit for bit the
// outputs and the processor state that calling it once per frame gives.
// `input` and `out` hold left/right pairs and must not overlap; frame k is
// at timeSeconds[k] with cycle position cyclePositions[k] (nullptr: -1 for
// every frame); the other arguments hold for the whole run. The work that
// depends only on the settings and the arguments is done once per run; in
// each piece of frames the control (curves, lanes, phases, gains) of every
// frame comes first, then each stage runs through the whole piece in turn,
// the reverb over each stretch of frames where it plays.
void processLayerRun (LayerProcessor* processor,
                      float* out,
                      const float* input,
                      int frames,
                      const RenderSettings& settings,
                      std::size_t layerIndex,
                      const double* timeSeconds,
                      bool release,
                      bool applyVolumeEnvelopes,
                      bool cyclic,
                      LayerTimingOverride timing,
                      float keyboardSemitones,
                      const float* cyclePositions) noexcept;
} // namespace zunor
