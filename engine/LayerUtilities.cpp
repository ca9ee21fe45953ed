/*
 * Picks a layer's seed and works out its end and its length in samples; the length builds on the
 * closed end, so both follow one rule.
 */
#include "engine/LayerUtilities.h"

#include <algorithm>
#include <limits>

namespace zunor
{
namespace
{
// Nearest whole sample, ties to even (the default rounding mode).
double nearestSample (double seconds, double sampleRate) noexcept
{
    const auto samples = std::nearbyint (seconds * sampleRate);
    // Infinity and NaN become 0, which keeps the integer cast below defined for them.
    return std::isfinite (samples) ? samples : 0.0;
}
} // namespace

std::uint32_t layerSeed (const RenderSettings& settings, int layerIndex) noexcept
{
    const auto& layer = settings.layers[static_cast<std::size_t> (layerIndex)];
    return layer.variationLocked ? layer.variationSeed : settings.seed;
}

double layerEndSeconds (const LayerSettings& layer, double durationSeconds, bool open) noexcept
{
    const auto end = static_cast<double> (layer.endSeconds);

    // An end of 0 or less means the layer has none of its own.
    if (end > 0.0)
        return open ? end : std::min (durationSeconds, end);

    return open ? std::numeric_limits<double>::infinity() : durationSeconds;
}

std::int64_t layerLengthSamples (const LayerSettings& layer, double durationSeconds, double sampleRate) noexcept
{
    const auto end = nearestSample (layerEndSeconds (layer, durationSeconds, false), sampleRate);
    const auto start = nearestSample (static_cast<double> (layer.startSeconds), sampleRate);
    // From 1 s to 1.5 s at 48000 Hz: 72000 - 48000 = 24000. An end before the start gives 2.
    return static_cast<std::int64_t> (std::max (2.0, end - start));
}
} // namespace zunor
