/*
 * Estimates how long the room, hall and echo returns ring on: the longest tail among those that
 * are enabled and fed by an enabled layer, capped at 32 seconds.
 */
#include "engine/output/SharedSpaceTail.h"

#include "engine/output/SharedEchoUnit.h"
#include "engine/output/SharedSpaceSends.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zunor
{
namespace
{
    constexpr double maximumTailSeconds = 32.0;
} // namespace

double sharedSpaceTailSeconds (const RenderSettings& settings) noexcept
{
    if (! settings.sharedSpaceEnabled)
        return 0.0;

    std::array<bool, space::busCount> used {};

    // Mute and solo are not looked at, so a muted layer still counts as a feed.
    for (const auto& layer : settings.layers)
        if (layer.enabled)
            for (std::size_t b = 0; b < space::busCount; ++b)
                if (layer.spatialSends[b].amount > 1.0e-5f)
                    used[b] = true;

    double tail = 0.0;

    const auto reverbTail = [] (const SharedReverbSettings& reverb)
    {
        // Predelay is scaled from milliseconds: decay 2 and predelay 20 give 2.4 + 0.02 = 2.42
        // seconds.
        return std::max (0.0, static_cast<double> (reverb.decay) * 1.2 + static_cast<double> (reverb.predelay) * 0.001);
    };

    if (used[0] && settings.room.enabled)
        tail = std::max (tail, reverbTail (settings.room));

    if (used[1] && settings.hall.enabled)
        tail = std::max (tail, reverbTail (settings.hall));

    if (used[2] && settings.echo.enabled)
    {
        const auto period = space::echoPeriodSeconds (settings.echo, settings.renderTempoBpm);
        const auto feedback = static_cast<double> (settings.echo.feedback);
        // Counts repeats until feedback has brought them down to 0.001 (-60 dB), plus one: 0.5
        // gives ceil (9.97) + 1 = 11.
        const auto repeats = feedback <= 0.0001 ? 1.0 : std::ceil (std::log (0.001) / std::log (feedback)) + 1.0;
        tail = std::max (tail, repeats * period + 0.05);
    }

    // Also catches a tail that is not a number.
    return tail < maximumTailSeconds ? tail : maximumTailSeconds;
}
} // namespace zunor
