#include "settings/RenderSettings.h"

namespace zunor
{
namespace
{
void reservePoints (CurvePoints& points)
{
    if (points.capacity() < reservedCurvePoints)
        points.reserve (reservedCurvePoints);
}

void reserveLayer (LayerSettings& layer)
{
    reservePoints (layer.curve);
    reservePoints (layer.volume.points);

    for (auto* lane : { &layer.gainCurve, &layer.pitchCurve, &layer.brightnessCurve, &layer.densityCurve, &layer.pulseRateCurve })
        reservePoints (lane->curve);

    for (auto* effect : { &layer.ember, &layer.drive, &layer.chorus, &layer.phaser, &layer.delay, &layer.space, &layer.width, &layer.pulse })
        reservePoints (effect->curve);

    for (auto& send : layer.spatialSends)
        reservePoints (send.curve);

    reservePoints (layer.resonance.curve);
}
} // namespace

SharedSpaceSettings sharedSpaceOf (const RenderSettings& settings) noexcept
{
    return { settings.sharedSpaceEnabled, settings.room, settings.hall, settings.echo };
}

void setSharedSpace (RenderSettings& settings, const SharedSpaceSettings& space) noexcept
{
    settings.sharedSpaceEnabled = space.enabled;
    settings.room = space.room;
    settings.hall = space.hall;
    settings.echo = space.echo;
}

void reserveCurveCapacity (RenderSettings& settings)
{
    reservePoints (settings.curve);
    reservePoints (settings.volume.points);

    for (auto& layer : settings.layers)
        reserveLayer (layer);
}
} // namespace zunor
