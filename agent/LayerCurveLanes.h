#pragma once

#include "settings/LayerSettings.h"

#include <juce_core/juce_core.h>

#include <map>

namespace zunor
{
// One drawn curve of a layer and its linked flag (set: the lane follows the
// layer's Evolution lane). Both point into the layer the map was made from
// and stay valid only while it lives.
struct CurveLaneRef
{
    CurvePoints* points = nullptr;
    bool* linked = nullptr;
};

// The eighteen named curve lanes of a layer, ordered by name: "Brightness",
// "Chorus", "Close room", "Delay", "Density", "Drive", "Echo", "Ember",
// "Evolution", "Gain", "Large hall", "Phaser", "Pitch", "Pulse", "Pulse rate",
// "Resonance", "Space", "Width". The master owner has only its Evolution
// curve, which has no linked flag and is not part of this map.
std::map<juce::String, CurveLaneRef> layerCurveLanes (LayerSettings& layer);
} // namespace zunor
