#include "engine/vedazar/CycleFollower.h"

#include <algorithm>
#include <cmath>

namespace zunor
{
namespace
{
    constexpr double minimumCycleSeconds = 0.02;
    constexpr double glideSeconds = 0.03;

    // x / period. The engine's periods (1 and 16) are powers of two, for which
    // a multiplication by the reciprocal is exact, so the result is the same
    // without a division.
    double inPeriods (double x, double period) noexcept
    {
        if (period == 1.0)
            return x;

        if (period == 16.0)
            return x * 0.0625;

        return x / period;
    }

    double wrapInto (double x, double period) noexcept
    {
        x -= period * std::floor (inPeriods (x, period));

        // Rounding can land on exactly one period; a non-finite input restarts at 0.
        return x >= 0.0 && x < period ? x : 0.0;
    }
} // namespace

double CycleFollower::advance (bool enabled,
                               double ratio,
                               double targetOffset,
                               double cycleSeconds,
                               double sampleRate,
                               double startValue,
                               double timeSeconds,
                               double scale,
                               double period) noexcept
{
    if (! enabled)
    {
        active = false;
        return startValue;
    }

    const auto targetRate = ratio * scale / std::max (cycleSeconds, minimumCycleSeconds);

    if (! active)
    {
        phase = startValue;
        rate = targetRate;
        offset = timeSeconds <= 1.0 / sampleRate ? targetOffset : 0.0;
        active = true;
    }

    const auto k = std::min (1.0 / (glideSeconds * sampleRate), 1.0);
    rate += (targetRate - rate) * k;

    const auto difference = targetOffset - offset;
    offset += (difference - period * std::floor (inPeriods (difference, period) + 0.5)) * k;

    const auto result = wrapInto (offset + phase, period);
    phase = wrapInto (phase + rate / sampleRate, period);
    return result;
}
} // namespace zunor
