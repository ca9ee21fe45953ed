#pragma once

#include <algorithm>

namespace zunor
{
// One step of a linear ramp: value moves toward target by at most step.
// Gains, trims and morph positions are slewed this way on the audio thread.
inline float approach (float value, float target, float step) noexcept
{
    if (value < target)
        return std::min (value + step, target);

    if (value > target)
        return std::max (value - step, target);

    return target;
}
} // namespace zunor
