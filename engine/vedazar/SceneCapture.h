#pragma once

#include "engine/SourceAudio.h"
#include "settings/LayerSettings.h"
#include "settings/RenderSettings.h"
#include "settings/ShepardScene.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace zunor
{
// Renders one Vedazar layer's voice alone (no layer chain) for `seconds` of
// the finite take into a new 48 kHz stereo source that ends in an 18 ms fade,
// named after its tone or source and stamped with its provenance. Without
// `layerPitchBaked` the layer's own pitch is left out. Empty for a bad layer or
// length (1..30 s), a layer starting within 0.02 s of the end, a textured mode
// without texture, or cancellation. `cancel`, `progress` and `onProgress` may
// be null or empty. Runs on the calling thread.
std::shared_ptr<SourceAudio> captureShepardScene (const ShepardScene& scene,
                                                  int layer,
                                                  double seconds,
                                                  const std::atomic<bool>* cancel,
                                                  std::atomic<float>* progress,
                                                  bool layerPitchBaked,
                                                  const std::function<void (float)>& onProgress);

// Builds the main-rack layer that holds a capture of `layer` of a scene for a
// finite zunor of `finiteSeconds`: cyclic curves unrolled over the take,
// master-value links resolved, the Sampler engine, cycle links and trims
// cleared. `output` is written only on success.
juce::Result validateSceneCapture (const RenderSettings& scene,
                                   int layer,
                                   double finiteSeconds,
                                   LayerSettings& output,
                                   bool layerPitchBaked);

// Keeps a layer's end, exit fade and exit shape within what the finite
// (`shepard` false, up to `finiteSeconds`) or Vedazar workspace allows.
void clampLayerEnd (LayerSettings& layer, double finiteSeconds, bool shepard) noexcept;
} // namespace zunor
