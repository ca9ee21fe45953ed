/*
 * Builds the table from lane name to the curve and linked flag inside the caller's layer, so a
 * write through an entry changes that layer directly.
 */
#include "agent/LayerCurveLanes.h"

namespace zunor
{
std::map<juce::String, CurveLaneRef> layerCurveLanes (LayerSettings& layer)
{
    // The parameter has to be a reference: taken by value, the pointers would aim at a copy that
    // is gone on return.
    const auto lane = [] (CurveLane& curveLane) { return CurveLaneRef { &curveLane.curve, &curveLane.linked }; };
    const auto effect = [] (EffectSettings& settings) { return CurveLaneRef { &settings.curve, &settings.linked }; };

    // The names are the map's keys, so a second entry with the same name would be dropped without
    // notice.
    return {
        { "Evolution", CurveLaneRef { &layer.curve, &layer.curveLinked } },
        { "Gain", lane (layer.gainCurve) },
        { "Pitch", lane (layer.pitchCurve) },
        { "Brightness", lane (layer.brightnessCurve) },
        { "Density", lane (layer.densityCurve) },
        { "Pulse rate", lane (layer.pulseRateCurve) },
        { "Ember", effect (layer.ember) },
        { "Drive", effect (layer.drive) },
        { "Chorus", effect (layer.chorus) },
        { "Phaser", effect (layer.phaser) },
        { "Delay", effect (layer.delay) },
        { "Space", effect (layer.space) },
        { "Width", effect (layer.width) },
        { "Pulse", effect (layer.pulse) },
        { "Resonance", effect (layer.resonance) },
        { "Close room", effect (layer.spatialSends[0]) },
        { "Large hall", effect (layer.spatialSends[1]) },
        { "Echo", effect (layer.spatialSends[2]) },
    };
}
} // namespace zunor
