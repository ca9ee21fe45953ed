/*
 * Turns a passage's seconds and milliseconds into whole frame counts at one rate.
 */
#include "processor/vedazar/ShepardPassageFrames.h"

#include <cmath>

namespace zunor
{
ShepardPassageFrames shepardPassageFrames (double seconds, double transitionMs, double sampleRate) noexcept
{
    ShepardPassageFrames frames;
    frames.passage = static_cast<std::int64_t> (std::llround (seconds * sampleRate));
    frames.transition = static_cast<std::int64_t> (std::llround (transitionMs / 1000.0 * sampleRate));
    // Rounded up, not to nearest, so the margin is not cut below 20 ms.
    frames.margin = static_cast<std::int64_t> (std::ceil (0.02 * sampleRate));
    return frames;
}
} // namespace zunor
