/*
 * Holds the operations that span a whole settings record: raising curve capacity, rescaling layer
 * times after a length change, deciding whether the tempo can be heard, and moving the
 * shared-space fields in and out as one value. Nothing is kept between calls; each function works
 * only on the record it is given. reserveCurveCapacity covers the record's own two lists and hands
 * each layer to reserveLayer, so a new point list has to be added to one of those two.
 */
#include "settings/RenderSettings.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
constexpr std::size_t echoSendIndex = 2; // room, hall, echo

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

void RenderSettings::rescaleLayerTimes (double oldDuration) noexcept
{
    // duration must already hold the new length. A bad or unchanged old length leaves the layers
    // alone, which also keeps the division below away from zero.
    if (! std::isfinite (oldDuration) || oldDuration <= 0.0 || oldDuration == duration)
        return;

    // Going from 8 s to 4 s gives 0.5, so a start of 3 s moves to 1.5 s.
    const auto factor = duration / oldDuration;

    for (auto& layer : layers)
    {
        layer.startSeconds = static_cast<float> (static_cast<double> (layer.startSeconds) * factor);
        layer.exitFadeSeconds = static_cast<float> (static_cast<double> (layer.exitFadeSeconds) * factor);

        // An end of 0 stands for no set end, so it has nothing to scale.
        if (layer.endSeconds > 0.0f)
            layer.endSeconds = static_cast<float> (static_cast<double> (layer.endSeconds) * factor);
    }
}

bool RenderSettings::usesTempoSync() const noexcept
{
    const auto sounding = [] (const LayerSettings& layer) { return layer.enabled && ! layer.mute; };
    // A muted or disabled layer does not count as soloed, so its solo flag cannot silence the
    // others.
    const bool anySolo = std::any_of (layers.begin(), layers.end(),
                                      [&] (const LayerSettings& layer) { return sounding (layer) && layer.solo; });
    const bool syncedEcho = sharedSpaceEnabled && echo.enabled && echo.sync;

    for (const auto& layer : layers)
    {
        if (! sounding (layer) || (anySolo && ! layer.solo))
            continue;

        if (layer.pulseSync && layer.pulse.amount > 0.0f)
            return true;

        if (syncedEcho && layer.spatialSends[echoSendIndex].amount > 0.0f)
            return true;
    }

    if (! modulation.enabled)
        return false;

    // Sources 2 and 3 depend on the sync flags of the first and second LFO, source 4 on that of
    // the steps; a route from another source never counts as synced.
    return std::any_of (modulation.routes.begin(), modulation.routes.end(), [this] (const MotionRoute& route) {
        return route.enabled
               && ((route.source == 2 && modulation.lfos[0].sync) || (route.source == 3 && modulation.lfos[1].sync)
                   || (route.source == 4 && modulation.stepSync));
    });
}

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
