#pragma once

#include "settings/RenderSettings.h"

namespace zunor::test
{
// Every point list of a sound, in a fixed order: the sound's curve and volume,
// then each layer's curve, volume, lanes, effects and spatial sends.
template <typename Settings, typename Visit>
void forEachPointList (Settings& settings, Visit&& visit)
{
    visit (settings.curve);
    visit (settings.volume.points);

    for (auto& layer : settings.layers)
    {
        visit (layer.curve);
        visit (layer.volume.points);

        for (auto* lane : { &layer.gainCurve, &layer.pitchCurve, &layer.brightnessCurve, &layer.densityCurve,
                            &layer.pulseRateCurve })
            visit (lane->curve);

        for (auto* effect : { &layer.ember, &layer.drive, &layer.chorus, &layer.phaser, &layer.delay, &layer.space,
                              &layer.width, &layer.pulse, &layer.resonance })
            visit (effect->curve);

        for (auto& send : layer.spatialSends)
            visit (send.curve);
    }
}
} // namespace zunor::test
