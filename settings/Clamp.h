#pragma once

#include <algorithm>
#include <cmath>

namespace zunor
{
// A non-finite value takes the fallback; any other is limited to min..max.
// Every sanitiser cleans its numbers this way, so NaN never reaches a clamp.
inline float clampOrFallback (float value, float min, float max, float fallback) noexcept
{
    return std::isfinite (value) ? std::clamp (value, min, max) : fallback;
}

inline double clampOrFallback (double value, double min, double max, double fallback) noexcept
{
    return std::isfinite (value) ? std::clamp (value, min, max) : fallback;
}
} // namespace zunor
