#pragma once

#include "settings/LayerSettings.h"

namespace zunor
{
// Makes the layer a Synth layer with the Synth preset's voice, level, lanes,
// effects, reverb and fade-in; everything else of the layer stays as it was.
// Applies the preset whatever the layer's engine: keeping an existing Synth
// layer's settings is the caller's choice.
void resetSynthLayerDefaults (LayerSettings& layer);

// The synth section of patch 0..8 ("Wide ascent", "Reese pressure", "Glass
// current", "Hollow signal", "Air voltage", "Warm ensemble", "Bowed swarm",
// "Reed pressure", "Prism halo"); any other number gives patch 0, the base.
SynthSettings synthPatchPreset (int patch);
} // namespace zunor
